#include "kestrovFlasher/services/serialmonitor.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/devices/porthints.h"

namespace services {

namespace {

QString decodeLine(QByteArray line) {
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// How many bytes of a long run to cut so that no UTF-8 sequence is split.
int cutAtCharacter(const QByteArray& bytes, int limit) {
    int cut = limit;
    // Step back over continuation bytes (10xxxxxx), at most three.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return cut > 0 ? cut : limit;
}

} // namespace

QStringList LineAssembler::feed(const QByteArray& bytes) {
    QStringList lines;
    pending_.append(bytes);
    int start = 0;
    for (;;) {
        const int newline = pending_.indexOf('\n', start);
        const int end = newline < 0 ? pending_.size() : newline + 1;
        if (end - start > MAX_MONITOR_LINE) {
            const QByteArray run = pending_.mid(start, MAX_MONITOR_LINE + 1);
            const int cut = cutAtCharacter(run, MAX_MONITOR_LINE);
            lines << decodeLine(pending_.mid(start, cut));
            start += cut;
            continue;
        }
        if (newline < 0)
            break;
        lines << decodeLine(pending_.mid(start, end - start));
        start = end;
    }
    pending_.remove(0, start);
    return lines;
}

QString stampedLine(const QString& line, const QTime& at) {
    return QLatin1Char('[') + at.toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1String("] ") + line;
}

QString openFailureText(QSerialPort::SerialPortError error, const QString& device) {
    const QString base = WindowText::tr("Error while opening com port.");
    switch (error) {
    case QSerialPort::PermissionError:
        // Qt says "permission" also for a port that another program holds;
        // the node's own permissions tell the two apart.
        if (porthints::userMayOpen(device))
            return base + QLatin1Char(' ') +
                   porthints::busyText(device, porthints::holders(device), QCoreApplication::applicationPid());
        return base + QLatin1Char(' ') + porthints::permissionText(device, porthints::owningGroup(device));
    case QSerialPort::DeviceNotFoundError:
        return base + QLatin1Char(' ') +
               WindowText::tr("%1 does not exist. Is the board plugged in?").arg(device);
    default:
        return base;
    }
}

QString monitorHoldsPortText() {
    return WindowText::tr("The serial monitor is connected to this board. Disconnect it first.");
}

bool samePort(const QString& a, const QString& b) {
    if (a == b)
        return true;
    // A short name means the device of that name; links lead to their device.
    const auto location = [](const QString& name) {
        const QString path = name.contains(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? path : canonical;
    };
    return location(a) == location(b);
}

} // namespace services
