#include "kestrovFlasher/net/LogListenerThread.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcLogListener, "kestrovFlasher.loglistener")

QString decodeLogDatagram(const QByteArray& bytes) {
    return QString::fromUtf8(bytes.constData(), qMin(bytes.size(), LOG_DATAGRAM_LIMIT));
}

LogListenerThread::LogListenerThread(quint16 port, QObject* parent) : QuickThread(parent), port_(port) {
    setObjectName(QStringLiteral("LogListenerThread"));
}

void LogListenerThread::target() {
    QUdpSocket socket;
    // No address sharing: a second instance must fail to bind, not split the traffic.
    if (!socket.bind(QHostAddress::AnyIPv4, port_, QAbstractSocket::DontShareAddress))
        throw std::runtime_error(QStringLiteral("Cannot listen for log messages on UDP port %1: %2")
                                     .arg(port_)
                                     .arg(socket.errorString())
                                     .toStdString());
    boundPort_ = socket.localPort();
    emit listening(socket.localPort());

    QByteArray buffer(LOG_DATAGRAM_LIMIT, Qt::Uninitialized);
    auto receive = [&] {
        while (socket.hasPendingDatagrams()) {
            QHostAddress sender;
            // A longer datagram is cut here; the rest of it is dropped.
            const qint64 size = socket.readDatagram(buffer.data(), buffer.size(), &sender);
            if (size < 0)
                break;
            emit logReceived(decodeLogDatagram(buffer.left(static_cast<int>(size))), sender.toString());
        }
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
