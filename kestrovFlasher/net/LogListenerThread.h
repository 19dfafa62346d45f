#pragma once
// Receives the log datagrams decoders send over UDP and reports each one as
// text with its sender's address. Any sender is accepted.
//
// Two ways to listen:
//  - logReceived, once per datagram (emitted only while something is
//    connected to it);
//  - batches for a view that must keep up with thousands of datagrams per
//    second: the listener gathers datagrams and signals logsPending at most
//    once per BATCH_INTERVAL_MS; the receiver takes them all with
//    takeBatch(). What waits to be taken is bounded: beyond
//    PENDING_LIMIT the oldest are dropped, so a receiver that is busy for
//    a while (a blocking transfer on the GUI thread) costs no more memory.
#include <QLoggingCategory>
#include <QString>
#include <atomic>
#include <deque>
#include <mutex>

#include "kestrovFlasher/base/QuickThread.h"

Q_DECLARE_LOGGING_CATEGORY(lcLogListener)

// Only this many bytes of a datagram are used.
inline constexpr int LOG_DATAGRAM_LIMIT = 1024;

// The text of a datagram's used bytes. Bytes that are not UTF-8 (also a
// character cut at the limit) become replacement characters; the datagram
// is still shown and the listener goes on.
QString decodeLogDatagram(const QByteArray& bytes);

// One received datagram.
struct LogDatagram {
    qint64 receivedMs = 0; // when it arrived, milliseconds since the epoch (UTC)
    QString senderIp;
    QString message;
};
using LogBatch = std::deque<LogDatagram>;

class LogListenerThread : public QuickThread {
    Q_OBJECT

public:
    // The longest a datagram waits before logsPending tells about it.
    static constexpr int BATCH_INTERVAL_MS = 50;
    // At most this many datagrams wait to be taken (the log table's cap).
    static constexpr int PENDING_LIMIT = 10000;

    // port 0 binds any free port (tests); see boundPort().
    explicit LogListenerThread(quint16 port, QObject* parent = nullptr);

    // The bound port once listening, else 0.
    quint16 boundPort() const { return boundPort_.load(); }

    // Any thread: the datagrams gathered since the last call, oldest first.
    LogBatch takeBatch();
    // How many datagrams were dropped because nobody took them in time.
    qint64 droppedCount() const { return dropped_.load(); }

signals:
    void logReceived(const QString& message, const QString& senderIp);
    // Datagrams wait for takeBatch(); not emitted again until they are taken.
    void logsPending();
    // Emitted once the socket is bound.
    void listening(quint16 port);

protected:
    void target() override;
    void onStopRequested() override;

private:
    quint16 port_;
    std::atomic<quint16> boundPort_{0};
    // std::mutex rather than QMutex: Qt 5 hands a contended QMutex over
    // inside its library, where the thread checker cannot see it.
    std::mutex pendingMutex_;
    LogBatch pending_;
    bool announced_ = false; // logsPending emitted, batch not yet taken
    std::atomic<qint64> dropped_{0};
};
