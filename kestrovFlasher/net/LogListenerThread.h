#pragma once
// Receives the log datagrams decoders send over UDP and reports each one as
// text with its sender's address. Any sender is accepted.
#include <QLoggingCategory>
#include <QString>
#include <atomic>

#include "kestrovFlasher/base/QuickThread.h"

Q_DECLARE_LOGGING_CATEGORY(lcLogListener)

// Only this many bytes of a datagram are used.
inline constexpr int LOG_DATAGRAM_LIMIT = 1024;

// The text of a datagram's used bytes. Bytes that are not UTF-8 (also a
// character cut at the limit) become replacement characters; the datagram
// is still shown and the listener goes on.
QString decodeLogDatagram(const QByteArray& bytes);

class LogListenerThread : public QuickThread {
    Q_OBJECT

public:
    // port 0 binds any free port (tests); see boundPort().
    explicit LogListenerThread(quint16 port, QObject* parent = nullptr);

    // The bound port once listening, else 0.
    quint16 boundPort() const { return boundPort_.load(); }

signals:
    void logReceived(const QString& message, const QString& senderIp);
    // Emitted once the socket is bound.
    void listening(quint16 port);

protected:
    void target() override;
    void onStopRequested() override;

private:
    quint16 port_;
    std::atomic<quint16> boundPort_{0};
};
