/*
 * Sends log records to stderr and console text to stdout, with one mutex over both so that pieces
 * from different threads do not mix. Once installLogHandler() has run, Qt hands its messages to
 * handleRecord(), which formats through formatLogRecord() and then writes. consoleLine() goes
 * through consoleWrite(), so it takes the lock only once.
 */
#include "kestrovFlasher/base/logging.h"

#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcMain, "kestrovFlasher.main")

namespace {
std::mutex outputMutex;

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "CRITICAL";
    }
    return "INFO";
}

void handleRecord(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg)
        return; // below info
    // Built before the lock is taken, so the mutex is held only for the write and the flush.
    const QByteArray line = formatLogRecord(type, context.category, message).toUtf8() + '\n';
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
    }
    if (type == QtFatalMsg)
        std::abort();
}
} // namespace

QString formatLogRecord(QtMsgType type, const char* category, const QString& message) {
    QString logger = QString::fromUtf8(category ? category : "");
    // Qt calls its unnamed category "default": a plain qWarning("x") comes out as
    // "WARNING:root:x".
    if (logger.isEmpty() || logger == QLatin1String("default"))
        logger = QStringLiteral("root");
    return QStringLiteral("%1:%2:%3").arg(QLatin1String(levelName(type)), logger, message);
}

void installLogHandler() {
    qInstallMessageHandler(handleRecord);
}

void consoleWrite(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void consoleLine(const QString& line) {
    consoleWrite(line + QLatin1Char('\n'));
}
