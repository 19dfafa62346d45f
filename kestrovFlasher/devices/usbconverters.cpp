/*
 * Finds supported USB converters that are plugged in but have no serial port, and explains to the
 * user what to do about it. strandedConverters() walks the USB devices in sysfs, matches their IDs
 * through the device list's own rule and notes which driver, if any, holds them. strandedText()
 * then picks its advice by that driver name: none, usbfs, or another one.
 */
#include "kestrovFlasher/devices/usbconverters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/devices/devicelist.h"

namespace usbconverters {

namespace {

std::optional<quint16> hexFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // The file holds bare hex digits and a line break: "1a86" with its break trimmed gives 0x1A86.
    const uint value = QString::fromLatin1(file.readAll()).trimmed().toUInt(&ok, 16);
    // The limit ensures that the cast below loses no bits.
    if (!ok || value > 0xFFFF)
        return std::nullopt;
    return static_cast<quint16>(value);
}

// A serial port shows as a "ttyUSB0" folder (or a "tty" folder holding
// one) below the interface that the serial driver serves.
bool hasSerialPort(const QDir& interface) {
    // The pattern matches both layouts, "ttyUSB0" and "tty".
    return !interface.entryList({QStringLiteral("tty*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

QList<Stranded> strandedConverters(const QString& sysfsRoot) {
    QList<Stranded> found;
    // An empty root would turn the path below into "/bus/usb/devices", outside sysfs.
    if (sysfsRoot.isEmpty())
        return found;
    const QDir devices(sysfsRoot + QStringLiteral("/bus/usb/devices"));
    // Devices and their interfaces lie side by side in this folder, so the one list serves both
    // loops. Sorting by name fixes the order of the result.
    const QStringList names = devices.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.contains(QLatin1Char(':')))
            continue; // an interface, looked at below with its device
        const auto vid = hexFile(devices.filePath(name + QStringLiteral("/idVendor")));
        const auto pid = hexFile(devices.filePath(name + QStringLiteral("/idProduct")));
        // Entries without readable IDs cannot be matched and are passed over.
        if (!vid || !pid)
            continue;
        // isSupported() reads only the two IDs, so the other fields can stay empty.
        PortInfo asPort;
        asPort.vid = vid;
        asPort.pid = pid;
        if (!devicelist::isSupported(asPort))
            continue;
        bool serial = false;
        QString driver;
        for (const QString& interfaceName : names) {
            // The colon is part of the prefix, so device "1-1" takes "1-1:1.0" but not
            // "1-1.2:1.0", which belongs to a device behind it.
            if (!interfaceName.startsWith(name + QLatin1Char(':')))
                continue;
            const QDir interface(devices.filePath(interfaceName));
            // A serial port on one interface is enough for the whole device to count as working.
            serial = serial || hasSerialPort(interface);
            const QString link = QFile::symLinkTarget(interface.filePath(QStringLiteral("driver")));
            // The first interface with a bound driver gives the name: a link ending in
            // "drivers/usbfs" yields "usbfs".
            if (driver.isEmpty() && !link.isEmpty())
                driver = QFileInfo(link).fileName();
        }
        // An empty driver is kept as it is; strandedText() reads it as "no driver serves it".
        if (!serial)
            found.append({name, *vid, *pid, driver});
    }
    return found;
}

// The vendor alone decides, so the product ID is taken but not used. A vendor added to
// PREFERED_PORTS needs a case here and in converterName(), or the modprobe advice would name no
// module.
QString kernelDriverFor(quint16 vid, quint16) {
    switch (vid) {
    case 0x1A86:
        return QStringLiteral("ch341");
    case 0x10C4:
        return QStringLiteral("cp210x");
    case 0x0403:
        return QStringLiteral("ftdi_sio");
    default:
        return QString();
    }
}

QString converterName(quint16 vid, quint16) {
    switch (vid) {
    case 0x1A86:
        return QStringLiteral("CH340");
    case 0x10C4:
        return QStringLiteral("CP210x");
    case 0x0403:
        return QStringLiteral("FT232");
    default:
        return QStringLiteral("USB-serial");
    }
}

QString strandedTitle() {
    return WindowText::tr("Board without serial port");
}

QString strandedText(const QList<Stranded>& stranded) {
    if (stranded.isEmpty())
        return QString();
    // Only the first converter is described, even when several are stranded.
    const Stranded& first = stranded.first();
    const QString converter = converterName(first.vid, first.pid);
    if (first.driver.isEmpty())
        return WindowText::
            tr("A board with converter %1 is plugged in, but no driver serves it, so it has no serial port. "
               "Load the driver with \"sudo modprobe %2\", then unplug the board and plug it in again.")
                .arg(converter, kernelDriverFor(first.vid, first.pid));
    // usbfs is the kernel's driver for programs that access a USB device directly, so here a
    // program holds the interface and loading a module would not help.
    if (first.driver == QLatin1String("usbfs"))
        return WindowText::tr(
                   "A board with converter %1 is plugged in, but a program has taken it over, so it has no "
                   "serial port. Often this is the braille display service brltty: if you use no braille "
                   "display, "
                   "remove it with \"sudo apt remove brltty\", then unplug the board and plug it in again.")
            .arg(converter);
    // Any other driver is named as found, since the advice depends on what uses it.
    return WindowText::
        tr("A board with converter %1 is plugged in, but the driver \"%2\" has taken it, so it has no serial "
           "port. Stop the program or service that uses this driver, then unplug the board and plug it in "
           "again.")
            .arg(converter, first.driver);
}

} // namespace usbconverters
