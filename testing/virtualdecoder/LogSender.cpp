/*
 * Sends each payload to the current port on loopback, where a short write counts as failure.
 */
#include "LogSender.h"

#include <QHostAddress>

namespace virtualdecoder {

LogSender::LogSender(quint16 port) : port_(port) {}

bool LogSender::send(const QByteArray& payload) {
    return socket_.writeDatagram(payload, QHostAddress::LocalHost, port_) == payload.size();
}

} // namespace virtualdecoder
