#pragma once
// The rules of the device list that do not need the window: which ports are
// supported boards, the texts about the others, the driver hint, the network
// name filter, and how the USB rows follow the current port list.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "kestrovFlasher/devices/PortInfo.h"
#include "kestrovFlasher/net/mdns/ServiceInfo.h"

namespace devicelist {

// (vendor ID, product ID) in PREFERED_PORTS.
bool isSupported(const PortInfo& port);

struct PortGroups {
    PortList supported;
    PortList other;
};
// Supported and other ports, each in input order.
PortGroups group_ports(const PortList& ports);

// Status text for a USB port with a converter that is not supported, e.g.
// "Not Supported: 0x1a86:0x7524 /dev/ttyUSB0 - USB Serial"; none for a port
// without USB IDs.
std::optional<QString> notSupportedText(const PortInfo& port);

enum class Platform { MacOS, Windows, Other };
Platform currentPlatform();
// The CH34x driver page for a platform; empty where there is none.
QString driversUrlFor(Platform platform);
// driversUrlFor(currentPlatform()).
QString driversUrl();

enum class DriverHint { Show, Hide, Leave };
// What a port update does to the "No boards found" frame.
DriverHint driverHint(bool updateHasSupportedPort, bool boardsDetected, const QString& driversUrl);
QString driverHintTitle();
QString driverHintText(const QString& driversUrl);

// Network rows: the name filter, the Name column and the Version column.
bool passesNameFilter(const QString& serviceName);
QString instanceLabel(const QString& serviceName);
// The TXT "Version" decoded as strict UTF-8; none when absent, without a
// value, or not UTF-8.
std::optional<QString> versionText(const ServiceInfo& info);

// How the USB rows follow a port update: rows whose port is gone are
// removed, rows of ports still present stay where they are (their
// description refreshed), new ports are appended in list order, and every
// supported port ends up with exactly one row.
struct UsbRowPlan {
    QList<int> remove;                   // row indices, highest first
    QList<QPair<int, PortInfo>> refresh; // existing row -> its port now
    PortList append;
};
// rows: the device path of each table row, or none for a row that is not a
// USB row (network rows are left alone).
UsbRowPlan planUsbRows(const QList<std::optional<QString>>& rows, const PortList& supported);

} // namespace devicelist
