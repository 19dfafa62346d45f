#pragma once
// Advice for a port the link could not use: who may open the device node,
// who holds it, what to do when the chip does not answer. The texts say what
// went wrong and what the user does next; they are the window's texts.
#include <QList>
#include <QString>
#include <optional>

namespace porthints {

// The group that owns the device node (after following links), e.g.
// "dialout" or "uucp"; none when the node or its group is unknown.
std::optional<QString> owningGroup(const QString& path);

// Whether the device node's permissions let this user read and write it.
// When they do and the port still cannot be opened, another program or job
// holds it.
bool userMayOpen(const QString& path);

// A process that has the device open.
struct Holder {
    qint64 pid = 0;
    QString program; // its command name
};
// The processes (those this user may look at) that have the device open,
// found through the open files listed under procRoot ("/proc").
QList<Holder> holders(const QString& path, const QString& procRoot = QStringLiteral("/proc"));

// The node's permissions refuse this user: which group to join, and that
// the membership counts only after a new login.
QString permissionText(const QString& path, const std::optional<QString>& group);
// The user may open the node, but another program or job holds it. ownPid
// marks this program among the holders (another of its jobs, its monitor).
QString busyText(const QString& path, const QList<Holder>& holders, qint64 ownPid);
// The port has gone (unplugged) or never was.
QString notFoundText(const QString& path);
// No sync answer: download mode by hand, and the cable that only charges.
QString noAnswerText(const QString& path);

} // namespace porthints
