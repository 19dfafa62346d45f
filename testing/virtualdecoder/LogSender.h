#pragma once
// The decoder's log broadcast: one UDP datagram per message, no framing.
// Sends to loopback only.
#include <QByteArray>
#include <QUdpSocket>

namespace virtualdecoder {

class LogSender {
public:
    explicit LogSender(quint16 port);
    // Sends the bytes as one datagram; returns whether all were sent.
    bool send(const QByteArray& payload);
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }

private:
    QUdpSocket socket_;
    quint16 port_;
};

} // namespace virtualdecoder
