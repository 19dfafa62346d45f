#pragma once
// A link-local IPv6 address of a test's own on lo, for decoders reached
// through their link's scope. Inside the private namespace the test may add
// addresses to lo; elsewhere it gets none.
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

namespace testsupport {

// "fe80::a:b%lo", or empty when the address could not be added.
inline QString linkLocalOnLoopback() {
    const QString address = QStringLiteral("fe80::%1:%2")
                                .arg(QRandomGenerator::global()->bounded(1, 0xFFFF), 0, 16)
                                .arg(QRandomGenerator::global()->bounded(1, 0xFFFF), 0, 16);
    const int rc = QProcess::execute(QStringLiteral("ip"),
                                     {"-6", "addr", "add", address + "/128", "dev", "lo", "nodad"});
    return rc == 0 ? address + QStringLiteral("%lo") : QString();
}

} // namespace testsupport
