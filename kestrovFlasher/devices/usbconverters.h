#pragma once
// Supported USB-serial converters that are plugged in but have no serial
// port, found in the system's USB device list (sysfs). It happens when
// another driver has taken the converter's interface (braille display
// services do this with CH340 and CP210x converters on some distributions)
// or when no driver serves it at all. The port list cannot show such a
// board, so the driver-hint area says why and what to do.
#include <QList>
#include <QString>

namespace usbconverters {

struct Stranded {
    QString device; // the USB device's sysfs name, e.g. "1-1.2"
    quint16 vid = 0;
    quint16 pid = 0;
    QString driver; // the driver bound to its interface ("usbfs": a program in user space); empty: none
};

// Every supported converter under sysfsRoot ("/sys") without a serial port,
// in the order of their names. None when sysfsRoot is empty or has no USB
// device list (other systems).
QList<Stranded> strandedConverters(const QString& sysfsRoot);

// The kernel driver that gives the converter its serial port.
QString kernelDriverFor(quint16 vid, quint16 pid);
// "CH340", "CP210x", "FT232".
QString converterName(quint16 vid, quint16 pid);

QString strandedTitle();
// What is wrong with the first stranded converter and how to mend it.
QString strandedText(const QList<Stranded>& stranded);

} // namespace usbconverters
