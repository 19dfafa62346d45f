#pragma once
// One resolved mDNS service, as the discovery reports it and the device list
// keeps it with a network row.
#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

struct ServiceInfo {
    // TXT key (exact bytes) to value; a key given without "=" has no value.
    using Properties = QMap<QByteArray, std::optional<QByteArray>>;

    QString type;   // "_http._tcp.local."
    QString name;   // full name: instance followed by the type
    QString server; // host name of the SRV target
    quint16 port = 0;
    QStringList addresses; // IPv4 dotted or IPv6 texts, as resolved
    Properties properties;

    bool operator==(const ServiceInfo& other) const {
        return type == other.type && name == other.name && server == other.server && port == other.port &&
               addresses == other.addresses && properties == other.properties;
    }
};

Q_DECLARE_METATYPE(ServiceInfo)
