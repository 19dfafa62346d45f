#pragma once
// One enumerated serial port, as the port watcher reports it.
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

struct PortInfo {
    QString device;             // full path used to open the port
    QString name;               // short name; the only field the watcher compares
    QString description;        // human-readable description
    std::optional<quint16> vid; // USB vendor ID, absent for non-USB ports
    std::optional<quint16> pid; // USB product ID
    QString printable;          // one-line form for console lines and status texts
};

using PortList = QList<PortInfo>;

Q_DECLARE_METATYPE(PortInfo)
Q_DECLARE_METATYPE(PortList)
