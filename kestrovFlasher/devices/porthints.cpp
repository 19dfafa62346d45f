/*
 * Finds out why a serial port cannot be used and words the advice for the user. owningGroup(),
 * userMayOpen() and holders() read the facts from the system; the text functions only turn such
 * facts into sentences and look nothing up themselves. A caller therefore passes the group to
 * permissionText() and the holders to busyText().
 */
#include "kestrovFlasher/devices/porthints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "kestrovFlasher/base/windowtext.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace porthints {

namespace {

QString canonical(const QString& path) {
    // canonicalFilePath() is empty for a path that does not exist; the path as given is then the
    // best there is to compare with.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

std::optional<QString> owningGroup(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat node {};
    // stat() follows links, so the group is that of the node and not of a link to it.
    if (::stat(QFile::encodeName(path).constData(), &node) != 0)
        return std::nullopt;
    // getgrgid() returns storage that a later call may overwrite, so the name is copied at once.
    if (const struct group* entry = ::getgrgid(node.st_gid))
        return QString::fromLocal8Bit(entry->gr_name);
#else
    (void)path;
#endif
    return std::nullopt;
}

bool userMayOpen(const QString& path) {
#ifdef Q_OS_UNIX
    // AT_EACCESS tests the effective user and group, the ones open() is judged by; without it the
    // real IDs would be used.
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | W_OK, AT_EACCESS) == 0;
#else
    (void)path;
    return true;
#endif
}

QList<Holder> holders(const QString& path, const QString& procRoot) {
    // Open files are listed under the real node, so a link such as one in /dev/serial/by-id must
    // be resolved first or nothing would match.
    const QString target = canonical(path);
    QList<Holder> found;
    const QDir proc(procRoot);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Skips entries that are not processes, such as "sys" or "bus".
        if (!numeric)
            continue;
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        // Unreadable for processes of other users: those stay unknown.
        const QStringList links = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        // The System filter is needed here: without it QDir leaves out links to special files such
        // as device nodes.
        for (const QString& fd : links) {
            if (QFile::symLinkTarget(fds.filePath(fd)) != target)
                continue;
            QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
            QString program;
            if (comm.open(QIODevice::ReadOnly))
                program = QString::fromLocal8Bit(comm.readAll()).trimmed();
            // The name stays empty when it could not be read; busyText() then writes "a program".
            found.append({pid, program});
            // One match is enough, so a process with several descriptors on the port is listed
            // once.
            break;
        }
    }
    return found;
}

QString permissionText(const QString& path, const std::optional<QString>& group) {
    if (!group)
        return WindowText::
            tr("You may not open %1. Ask for access to the serial ports of this computer, then log out and "
               "log in again.")
                .arg(path);
    // "%2" stands twice in the text, and arg() fills both places with the group.
    return WindowText::
        tr("You may not open %1: it belongs to the group \"%2\". Join it with \"sudo usermod -aG %2 $USER\", "
           "then log out and log in again (the new group counts only after a new login).")
            .arg(path, *group);
}

QString busyText(const QString& path, const QList<Holder>& holders, qint64 ownPid) {
    QStringList names;
    // This program first, whatever the process numbers: it is the holder the
    // user can close right here.
    for (const Holder& holder : holders)
        if (holder.pid == ownPid) {
            names << WindowText::tr("this program (another job or the serial monitor)");
            break;
        }
    // Holders 120 "picocom" and 300 with ownPid 300 give "this program (another job or the serial
    // monitor), picocom (process 120)".
    for (const Holder& holder : holders)
        if (holder.pid != ownPid)
            names << WindowText::tr("%1 (process %2)")
                         .arg(holder.program.isEmpty() ? WindowText::tr("a program") : holder.program)
                         .arg(holder.pid);
    // Empty only when the list of holders is empty, for instance because the holder belongs to a
    // user whose processes cannot be read.
    if (names.isEmpty())
        return WindowText::tr(
                   "%1 is busy: another program or job holds it (a serial monitor, a modem manager, a second "
                   "flash). Close it and try again.")
            .arg(path);
    // Keeps the first of equal entries, so this program stays in front.
    names.removeDuplicates();
    return WindowText::tr("%1 is busy: %2 holds it. Close it there and try again.")
        .arg(path, names.join(QStringLiteral(", ")));
}

QString notFoundText(const QString& path) {
    return WindowText::tr("There is no port %1. Plug the board in again and choose it in the device list.")
        .arg(path);
}

QString noAnswerText(const QString& path) {
    return WindowText::
        tr("The board on %1 does not answer. Hold its BOOT (FLASH) button, press and release RESET, release "
           "BOOT and try again. Some USB cables only charge: use one that carries data.")
            .arg(path);
}

} // namespace porthints
