/*
 * Lists the serial ports through Qt and, on Linux, builds a cheap text summary that changes when
 * the tty devices do. The list is the costly full answer. The summary is made only to be compared
 * with an earlier one, so its lines need to be stable between calls but are not meant to be
 * parsed.
 */
#include "kestrovFlasher/devices/PortEnumerator.h"

#include <QSerialPortInfo>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>
#endif

PortList enumerateSystemPorts() {
    PortList ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        PortInfo port;
        port.device = info.systemLocation();
        port.name = info.portName();
        // The placeholder also reaches the printable form, as in "/dev/ttyS0 - n/a".
        port.description = info.description().isEmpty() ? QStringLiteral("n/a") : info.description();
        // Both IDs are set or neither, so a port from here never carries a vendor without a
        // product.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            port.vid = info.vendorIdentifier();
            port.pid = info.productIdentifier();
        }
        port.printable = port.device + QStringLiteral(" - ") + port.description;
        ports.append(port);
    }
    return ports;
}

std::optional<QByteArray> systemPortsFingerprint() {
#ifdef Q_OS_LINUX
    static const char kTtyClass[] = "/sys/class/tty";
    DIR* dir = ::opendir(kTtyClass);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string line = entry->d_name;
        const std::string link = std::string(kTtyClass) + '/' + entry->d_name;
        char target[512];
        // readlink() adds no terminating zero, so the target is appended below by its length.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length > 0) {
            line.append(" ").append(target, static_cast<std::size_t>(length));
            // Virtual terminals are never serial ports: their nodes are not looked at.
            if (line.find("/virtual/") == std::string::npos) {
                struct stat node {};
                const std::string path = std::string("/dev/") + entry->d_name;
                // Name and link can be the same after a board is unplugged and plugged in again
                // between two checks; the inode and change time of the new node still tell them
                // apart. A node that does not exist yet adds " -", so its later appearance changes
                // the line too.
                if (::stat(path.c_str(), &node) == 0)
                    line += ' ' + std::to_string(node.st_ino) + ' ' + std::to_string(node.st_rdev) + ' ' +
                            std::to_string(node.st_ctim.tv_sec) + '.' + std::to_string(node.st_ctim.tv_nsec);
                else
                    line += " -";
            }
        }
        // An entry whose link cannot be read still counts, by its name alone.
        entries.push_back(std::move(line));
    }
    ::closedir(dir);
    // The folder's order is the file system's; the summary must not depend on it.
    std::sort(entries.begin(), entries.end());
    QByteArray summary;
    for (const std::string& line : entries)
        summary.append(line.data(), static_cast<int>(line.size())).append('\n');
    return summary;
#else
    return std::nullopt;
#endif
}
