#include "kestrovFlasher/devices/PortEnumerator.h"

#include <QSerialPortInfo>

PortList enumerateSystemPorts() {
    PortList ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        PortInfo port;
        port.device = info.systemLocation();
        port.name = info.portName();
        port.description = info.description().isEmpty() ? QStringLiteral("n/a") : info.description();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            port.vid = info.vendorIdentifier();
            port.pid = info.productIdentifier();
        }
        port.printable = port.device + QStringLiteral(" - ") + port.description;
        ports.append(port);
    }
    return ports;
}
