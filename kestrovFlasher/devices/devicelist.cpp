/*
 * Holds the decisions behind the device list as functions that take plain values and return plans,
 * texts or choices, so that they run without a window. isSupported() is the base for the USB side:
 * it sorts ports into groups, and planUsbRows() then expects the supported group. The network side
 * works on service names and TXT properties instead.
 */
#include "kestrovFlasher/devices/devicelist.h"
#include "kestrovFlasher/base/windowtext.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTextCodec>
#include <algorithm>

#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/net/mdns/names.h"

namespace devicelist {

namespace {} // namespace

bool isSupported(const PortInfo& port) {
    // A port without USB IDs, such as a built-in one, cannot be matched and counts as other.
    if (!port.vid || !port.pid)
        return false;
    return consts::PREFERED_PORTS.contains(qMakePair(*port.vid, *port.pid));
}

PortGroups group_ports(const PortList& ports) {
    PortGroups groups;
    for (const PortInfo& port : ports)
        (isSupported(port) ? groups.supported : groups.other) << port;
    return groups;
}

std::optional<QString> notSupportedText(const PortInfo& port) {
    if (!port.vid || !port.pid)
        return std::nullopt;
    // The IDs are printed without leading zeros: vendor 0x0403 shows as "0x403".
    return WindowText::tr("Not Supported: ") +
           QStringLiteral("0x%1:0x%2 %3")
               .arg(QString::number(*port.vid, 16), QString::number(*port.pid, 16), port.printable);
}

Platform currentPlatform() {
#if defined(Q_OS_MACOS)
    return Platform::MacOS;
#elif defined(Q_OS_WIN) || defined(Q_OS_CYGWIN)
    return Platform::Windows;
#else
    return Platform::Other;
#endif
}

QString driversUrlFor(Platform platform) {
    switch (platform) {
    case Platform::MacOS:
        return consts::DRIVERS_URL_MACOS;
    case Platform::Windows:
        return consts::DRIVERS_URL_WINDOWS;
    case Platform::Other:
        break;
    }
    return QString();
}

QString driversUrl() {
    return driversUrlFor(currentPlatform());
}

DriverHint driverHint(bool updateHasSupportedPort, bool boardsDetected, const QString& url) {
    // A supported port in the update wins over the other two arguments.
    if (updateHasSupportedPort)
        return DriverHint::Hide;
    if (!boardsDetected && !url.isEmpty())
        return DriverHint::Show;
    // Reached when boards are already known or there is no driver page to link: the frame keeps
    // its present state.
    return DriverHint::Leave;
}

QString driverHintTitle() {
    return WindowText::tr("No boards found");
}

QString driverHintText(const QString& url) {
    // The address is put in after translation, so a translated text must keep "{drivers_url}"
    // unchanged.
    return WindowText::tr("Have you installed <a href=\"{drivers_url}\">the drivers</a>?")
        .replace(QStringLiteral("{drivers_url}"), url);
}

bool passesNameFilter(const QString& serviceName) {
    // Compared in lower case, so "QD-DCC-12" passes as well.
    return serviceName.toLower().startsWith(QStringLiteral("qd-dcc-"));
}

QString instanceLabel(const QString& serviceName) {
    // Label-aware: an escaped dot inside the instance name does not end it.
    const mdns::Name labels = mdns::fromText(serviceName);
    return labels.isEmpty() ? QString() : labels.first();
}

std::optional<QString> versionText(const ServiceInfo& info) {
    const auto it = info.properties.constFind(QByteArrayLiteral("Version"));
    if (it == info.properties.constEnd() || !it.value())
        return std::nullopt;
    const QByteArray& bytes = *it.value();
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // A sequence cut off at the end, such as the bytes 31 C3, counts as remaining and not as
    // invalid, so both counters are needed for a strict check.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

// Example: rows A, none, B, A with supported ports B and C give remove 3, 0, refresh row 2 with B,
// and append C. All indices count the rows as passed in, so refresh has to be applied before rows
// are removed, or it would hit the wrong ones.
UsbRowPlan planUsbRows(const QList<std::optional<QString>>& rows, const PortList& supported) {
    UsbRowPlan plan;
    QHash<QString, PortInfo> present;
    // Keeps the input order that the hash loses; the first port with a given device path wins.
    PortList unique;
    for (const PortInfo& port : supported)
        if (!present.contains(port.device)) {
            present.insert(port.device, port);
            unique << port;
        }
    QSet<QString> kept;
    for (int row = 0; row < rows.size(); ++row) {
        if (!rows[row])
            continue;
        const QString& device = *rows[row];
        if (present.contains(device) && !kept.contains(device)) {
            kept.insert(device);
            plan.refresh << qMakePair(row, present.value(device));
        } else {
            // Rows are visited upwards, so prepending yields the highest index first, and removing
            // one row does not shift those still to be removed.
            plan.remove.prepend(row); // gone, or a second row of the same port
        }
    }
    for (const PortInfo& port : unique)
        if (!kept.contains(port.device))
            plan.append << port;
    return plan;
}

} // namespace devicelist
