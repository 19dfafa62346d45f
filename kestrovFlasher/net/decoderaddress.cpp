/*
 * Turns typed text into one host's address, builds the URL of its start page and probes that with
 * a GET. parseAddress() belongs first: startPageUrl() tells IPv6 from IPv4 by a colon alone and
 * checks nothing itself.
 */
#include "kestrovFlasher/net/decoderaddress.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace decoderaddress {

std::optional<QString> parseAddress(const QString& typed) {
    QString text = typed.trimmed();
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    // IPv4 in full, four numbers: the short forms ("192.168.4" is
    // 192.168.0.4) are typing errors far more often than meant.
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (!text.contains(QLatin1Char(':')) && !dottedQuad.match(text).hasMatch())
        return std::nullopt;
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(text))
        return std::nullopt;
    if (address.isNull() || address.isMulticast() || address.isBroadcast() ||
        address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
        return std::nullopt;
    // IPv4 in an IPv6 form ("::ffff:192.168.4.1") is the plain IPv4 address.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}

QString startPageUrl(const QString& address, quint16 port) {
    const bool v6 = address.contains(QLatin1Char(':'));
    QString host = v6 ? QLatin1Char('[') + QString(address).replace(QLatin1Char('%'), QLatin1String("%25")) +
                            QLatin1Char(']')
                      : address;
    if (port != 80)
        host += QLatin1Char(':') + QString::number(port);
    return QStringLiteral("http://") + host + QLatin1Char('/');
}

void checkAnswers(const QString& address, quint16 port, net::HttpSettings settings) {
    // The settings came by value, so the caller's own time-outs stay as they were.
    settings.connectTimeoutMs = CHECK_TIMEOUT_MS;
    settings.idleTimeoutMs = CHECK_TIMEOUT_MS;
    net::get(startPageUrl(address, port), settings);
}

ServiceInfo recordFor(const QString& address, quint16 port) {
    ServiceInfo info;
    info.type = QStringLiteral("_http._tcp.local.");
    info.port = port;
    info.addresses = QStringList{address};
    return info;
}

} // namespace decoderaddress
