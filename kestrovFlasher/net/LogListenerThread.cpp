/*
 * Binds a UDP port and turns its datagrams into text on the thread that runs target(). That method
 * owns the socket and the timer; its receive step drains the socket, emits the per-datagram signal
 * and fills pending_. The timer then announces the queue, and takeBatch() empties it for the
 * receiver. pending_ and announced_ are shared between threads and touched only under
 * pendingMutex_.
 */
#include "kestrovFlasher/net/LogListenerThread.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMetaMethod>
#include <QTimer>
#include <QUdpSocket>
#include <mutex>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcLogListener, "kestrovFlasher.loglistener")

namespace {
// Room in the kernel for a burst while the thread is busy decoding.
constexpr int kReceiveBufferBytes = 1 << 20;
} // namespace

QString decodeLogDatagram(const QByteArray& bytes) {
    return QString::fromUtf8(bytes.constData(), qMin(bytes.size(), LOG_DATAGRAM_LIMIT));
}

LogListenerThread::LogListenerThread(quint16 port, QObject* parent) : QuickThread(parent), port_(port) {
    setObjectName(QStringLiteral("LogListenerThread"));
}

LogBatch LogListenerThread::takeBatch() {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Cleared under the same lock that empties the queue, so the next datagram queued can be
    // announced again. The swap keeps the lock short however long the queue is.
    announced_ = false;
    LogBatch batch;
    batch.swap(pending_);
    return batch;
}

void LogListenerThread::target() {
    QUdpSocket socket;
    // No address sharing: a second instance must fail to bind, not split the traffic.
    if (!socket.bind(QHostAddress::AnyIPv4, port_, QAbstractSocket::DontShareAddress))
        throw std::runtime_error(QStringLiteral("Cannot listen for log messages on UDP port %1: %2")
                                     .arg(port_)
                                     .arg(socket.errorString())
                                     .toStdString());
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    boundPort_ = socket.localPort();
    emit listening(socket.localPort());

    QTimer announce;
    announce.setSingleShot(true);
    announce.setInterval(BATCH_INTERVAL_MS);
    // With the socket as context this runs on the socket's thread, not on the one this object
    // belongs to.
    QObject::connect(&announce, &QTimer::timeout, &socket, [this] {
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            if (announced_ || pending_.empty())
                return;
            announced_ = true;
        }
        // Emitted after the lock is released: a directly connected slot may call takeBatch(),
        // which locks the same non-recursive mutex.
        emit logsPending();
    });

    const QMetaMethod perDatagram = QMetaMethod::fromSignal(&LogListenerThread::logReceived);
    const QMetaMethod batched = QMetaMethod::fromSignal(&LogListenerThread::logsPending);
    QByteArray buffer(LOG_DATAGRAM_LIMIT, Qt::Uninitialized);
    // The sender's text is kept while the sender stays the same, so the rows
    // of one decoder share it.
    QHostAddress lastSender;
    QString lastSenderText;
    auto receive = [&] {
        const bool wantsEach = isSignalConnected(perDatagram);
        const bool wantsBatches = isSignalConnected(batched);
        bool added = false;
        while (socket.hasPendingDatagrams()) {
            QHostAddress sender;
            // A longer datagram is cut here; the rest of it is dropped.
            const qint64 size = socket.readDatagram(buffer.data(), buffer.size(), &sender);
            if (size < 0)
                break;
            if (sender != lastSender || lastSenderText.isEmpty()) {
                lastSender = sender;
                lastSenderText = sender.toString();
            }
            // The raw array only points into the buffer, but the decoded text is its own copy, so
            // the next read may overwrite the buffer.
            LogDatagram datagram{
                QDateTime::currentMSecsSinceEpoch(), lastSenderText,
                decodeLogDatagram(QByteArray::fromRawData(buffer.constData(), static_cast<int>(size)))};
            if (wantsEach)
                emit logReceived(datagram.message, datagram.senderIp);
            if (wantsBatches) {
                std::lock_guard<std::mutex> lock(pendingMutex_);
                // With 10000 waiting, the next datagram pushes out the front one: the size stays
                // 10000 and dropped_ grows by one.
                if (pending_.size() >= static_cast<std::size_t>(PENDING_LIMIT)) {
                    pending_.pop_front();
                    ++dropped_;
                }
                pending_.push_back(std::move(datagram));
                added = true;
            }
        }
        // A running timer is left alone, since a restart would put the signal off while traffic
        // goes on: datagrams at 0, 20 and 40 ms are announced at about 50 ms.
        if (added && !announce.isActive())
            announce.start();
    };
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, receive);
    receive();
    // Receives until stopped; a stop quits this loop at once.
    if (!stopRequested())
        exec();
}

void LogListenerThread::onStopRequested() {
    quit();
}
