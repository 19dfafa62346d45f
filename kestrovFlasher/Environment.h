#pragma once
// Everything a test must be able to replace, handed to MainWindow in one
// value. The defaults are the product's: the real index addresses, the
// machine's serial ports, the system clock. The product itself reads no
// environment variable or option for any of these.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <functional>

#include "kestrovFlasher/PortInfo.h"
#include "kestrovFlasher/consts.h"
#include "romlink/Clock.h"
#include "romlink/StubImage.h"

struct Environment {
    QString updateRepository = consts::UPDATE_REPOSITORY;
    QString updateSupportFiles = consts::UPDATE_SUPPORTFILES;
    // Trusted in addition to the system store (a test CA).
    QList<QSslCertificate> extraCaCertificates;
    quint16 logPort = consts::LOG_PORT;
    // Lists the serial ports; the default enumerates the machine's ports.
    std::function<PortList()> enumeratePorts;
    // Flasher stub images by chip family; the default is the built-in set.
    romlink::StubProvider stubImages;
    // Time of the bootloader link.
    romlink::ClockPtr linkClock;

    // The production environment, with every default filled in.
    static Environment production();
};
