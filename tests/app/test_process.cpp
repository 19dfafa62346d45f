// The real executable, started as a user starts it: it comes up, and a
// termination request ends it cleanly with exit code 0, its download cache
// removed and no crash from a thread still running.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

#include "support/NetSandbox.h"

namespace {
QString executable() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kestrov-flasher");
}

// Waits until the cache directory (the app's only temporary folder) exists.
bool waitForEntries(const QDir& dir, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (!dir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
            return true;
        QThread::msleep(50);
    }
    return false;
}
} // namespace

TEST(Process, TerminationEndsCleanlyAndRemovesTheCache) {
    // The product fetches the real index at start: inside the sandbox that
    // fails at once without leaving the machine.
    REQUIRE_PRIVATE_NETWORK();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        QTemporaryDir tmp;
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path() + QStringLiteral("/run"));
        app.setProcessEnvironment(env);
        app.start(executable(), QStringList());
        ASSERT_TRUE(app.waitForStarted(5000));
        ASSERT_TRUE(waitForEntries(QDir(tmp.path()), 10000)) << "no cache directory appeared";
        QThread::msleep(300); // let the watchers get going
        ::kill(static_cast<pid_t>(app.processId()), sig);
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "signal " << sig;
        EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
        QStringList left = QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        left.removeAll(QStringLiteral("run"));
        EXPECT_TRUE(left.isEmpty()) << left.join(',').toStdString();
    }
}
