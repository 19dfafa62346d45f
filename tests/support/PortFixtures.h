#pragma once
// Port records as the enumeration gives them, for tests.
#include <QString>

#include "kestrovFlasher/devices/PortInfo.h"

namespace testsupport {

// A port named e.g. "ttyUSB0" at "/dev/ttyUSB0"; USB IDs when given.
inline PortInfo port(const QString& name, const QString& description = QStringLiteral("n/a"),
                     std::optional<quint16> vid = std::nullopt, std::optional<quint16> pid = std::nullopt) {
    PortInfo p;
    p.name = name;
    p.device = QStringLiteral("/dev/") + name;
    p.description = description;
    p.vid = vid;
    p.pid = pid;
    p.printable = p.device + QStringLiteral(" - ") + description;
    return p;
}

inline PortInfo usbPort(const QString& name, quint16 vid, quint16 pid, const QString& description) {
    return port(name, description, vid, pid);
}

} // namespace testsupport
