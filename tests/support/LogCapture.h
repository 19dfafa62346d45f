/*
 * Takes over Qt's process-wide message handler for an object's lifetime and stores what arrives.
 * The handler is a plain function, so it finds the object through one static pointer; hence one
 * capture at a time.
 */
#pragma once
// Collects the log records written while it lives (category, level, text).
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <atomic>
#include <mutex>

namespace testsupport {

struct LogRecord {
    QtMsgType type;
    QString category;
    QString message;
};

class LogCapture {
public:
    LogCapture() {
        previous_ = qInstallMessageHandler(&LogCapture::handle);
        instance() = this;
    }
    ~LogCapture() {
        // Cleared before the old handler returns, so a message in between is dropped.
        instance() = nullptr;
        qInstallMessageHandler(previous_);
    }
    QVector<LogRecord> records() const {
        // Messages may come from other threads, so the copy is made under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    static std::atomic<LogCapture*>& instance() {
        static std::atomic<LogCapture*> current{nullptr};
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (LogCapture* self = instance()) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // A null category becomes an empty string.
            self->records_.push_back(
                {type, QString::fromUtf8(context.category ? context.category : ""), message});
        }
    }

    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    QVector<LogRecord> records_;
};

} // namespace testsupport
