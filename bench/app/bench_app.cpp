// The application as a user meets it: idle CPU with the window open, how
// long it takes to go on SIGTERM or on closing the window, and start-up to
// the window's first appearance against a bare Qt window. Not a test: it
// prints numbers. The window fetches the index and browses mDNS, so this
// runs only inside scripts/netns; run it under xvfb-run for a real display
// (offscreen otherwise).
//
//   bench_app idle [seconds]      CPU of the running program over a quiet stretch
//   bench_app exit [runs]         SIGTERM and window close, time until the process is gone
//   bench_app startup [runs]      spawn to first expose: window / bare window
//   bench_app all
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "app/MainWindow.h"
#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/quitsignals.h"
#include "support/NetSandbox.h"

namespace {

// The monotonic clock is shared by the processes of the machine, so a stamp printed by a child can
// be subtracted from one taken here.
qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Per-thread CPU seconds from /proc/PID/task/*/schedstat (nanoseconds on the CPU).
std::vector<std::pair<std::string, double>> threadCpu(qint64 pid) {
    std::vector<std::pair<std::string, double>> out;
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm((base + "/" + tid + "/comm").toStdString());
        std::ifstream sched((base + "/" + tid + "/schedstat").toStdString());
        std::string name;
        std::getline(comm, name);
        double ns = 0;
        sched >> ns;
        // The thread id in the name keeps threads of the same name apart when two samples are
        // compared.
        out.emplace_back(name + "[" + tid.toStdString() + "]", ns / 1e9);
    }
    return out;
}

QString self() {
    return QCoreApplication::applicationFilePath();
}

QString program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kestrov-flasher");
}

// A process environment with a private temporary folder (the download cache lands there).
QProcessEnvironment environmentIn(const QTemporaryDir& tmp) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path() + QStringLiteral("/run"));
    QDir(tmp.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(tmp.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// What the child itself put into the folder; run was made by environmentIn(). waitForCache() takes
// an entry as the sign that the program is up, exitTimes() takes one left after the end as an
// unclean exit.
QStringList leftIn(const QTemporaryDir& tmp) {
    QStringList left = QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    left.removeAll(QStringLiteral("run"));
    return left;
}

bool waitForCache(const QTemporaryDir& tmp, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (!leftIn(tmp).isEmpty())
            return true;
        QThread::msleep(20);
    }
    return false;
}

// The child marks a moment with a line "T <monotonic ns>" (the window also
// writes console lines of its own to stdout).
void printStamp() {
    std::printf("T %lld\n", static_cast<long long>(monotonicNs()));
    // Stdout is a pipe here and so buffered in blocks; without the flush the parent would wait for
    // a stamp that stays in the child.
    std::fflush(stdout);
}

// Reads the child's output up to the next stamp and drops the other lines; "T 1500" gives 1500. 0
// means that no output came for 10 s or that the child ended without a stamp. The 10 s start again
// with each piece of output.
qint64 stampFrom(QProcess& p) {
    for (;;) {
        while (p.canReadLine()) {
            const QByteArray line = p.readLine().trimmed();
            if (line.startsWith("T "))
                return line.mid(2).toLongLong();
        }
        if (!p.waitForReadyRead(10000))
            return 0;
    }
}

// Sorts its own copy. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives
// v[2] = 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Measures the program and then a bare Qt window, so the second result shows what a window costs
// without the program's own work. CPU time is read before and after the quiet stretch: 0.6 s used
// over 60 s is 1 % of a core.
int idle(int seconds) {
    struct Subject {
        const char* title;
        QString path;
        QStringList args;
    };
    const Subject subjects[] = {{"kestrov-flasher", program(), {}},
                                {"bare Qt window", self(), {"--child", "idle-bare"}}};
    for (const Subject& s : subjects) {
        QTemporaryDir tmp;
        QProcess p;
        p.setProcessEnvironment(environmentIn(tmp));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(s.path, s.args);
        if (!p.waitForStarted(5000)) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(s.path));
            return 1;
        }
        QThread::sleep(5); // start-up work (index fetch, first scans, discovery) is not idle
        const double before = bench::processCpuSeconds(p.processId());
        const auto threadsBefore = threadCpu(p.processId());
        QThread::sleep(static_cast<unsigned long>(seconds));
        const double after = bench::processCpuSeconds(p.processId());
        const auto threadsAfter = threadCpu(p.processId());
        std::printf("idle %-16s %.3f CPU s over %d s = %.3f %% of a core\n", s.title, after - before, seconds,
                    100.0 * (after - before) / seconds);
        for (const auto& [name, cpu] : threadsAfter) {
            // A thread that began during the stretch has no earlier sample and counts from 0. One
            // that ended in it is not in the list, so the threads may add up to less than the
            // total.
            double was = 0;
            for (const auto& [n, c] : threadsBefore)
                if (n == name)
                    was = c;
            if (cpu - was > 0.0005)
                std::printf("    thread %-28s %.4f s\n", name.c_str(), cpu - was);
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        p.waitForFinished(10000);
    }
    return 0;
}

// Times four ways to end: 0 is SIGTERM, 1 a closed window, 2 a closed window whose index request
// gets no answer, 3 SIGTERM while name lookups hang. Each run starts a fresh process with a folder
// of its own, and the result is 1 if a step failed or an exit was unclean.
int exitTimes(int runs) {
    std::vector<double> term, close, stalled, lookup;
    int dirty = 0;
    for (int run = 0; run < runs; ++run) {
        for (int how : {0, 1, 2, 3}) {
            const bool bySignal = how == 0 || how == 3;
            QTemporaryDir tmp;
            QProcess p;
            QProcessEnvironment env = environmentIn(tmp);
            if (how == 3) // every name lookup hangs for 3 s: the index fetch is still looking up its host
                env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SLOW_RESOLVER));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            if (bySignal)
                p.start(program(), QStringList());
            else
                p.start(self(), {"--child", how == 1 ? "close-window" : "close-window-stalled"});
            if (!p.waitForStarted(5000) || !waitForCache(tmp, 10000)) {
                std::fprintf(stderr, "the program did not come up\n");
                return 1;
            }
            QThread::msleep(1500); // discovery, listener and port watcher all running
            qint64 start = 0;
            if (bySignal) {
                start = monotonicNs();
                ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
            } else {
                p.write("close\n");
                start = stampFrom(p); // the child's moment of close()
                if (start == 0)
                    return 1;
            }
            if (!p.waitForFinished(10000))
                return 1;
            const double seconds = (monotonicNs() - start) / 1e9;
            (how == 0 ? term : how == 1 ? close : how == 2 ? stalled : lookup).push_back(seconds);
            // A process that dies of the signal itself reports a crash exit, so SIGTERM has to
            // lead to an orderly end with code 0 and an empty folder to pass.
            if (p.exitCode() != 0 || p.exitStatus() != QProcess::NormalExit || !leftIn(tmp).isEmpty())
                ++dirty;
        }
    }
    std::printf("exit on SIGTERM:      median %.3f s, worst %.3f s (%d runs)\n", median(term),
                *std::max_element(term.begin(), term.end()), runs);
    std::printf("exit on window close: median %.3f s, worst %.3f s (%d runs)\n", median(close),
                *std::max_element(close.begin(), close.end()), runs);
    std::printf("exit on window close while the index request hangs: median %.3f s, worst %.3f s (%d runs)\n",
                median(stalled), *std::max_element(stalled.begin(), stalled.end()), runs);
    std::printf("exit on SIGTERM while a name lookup hangs: median %.3f s, worst %.3f s (%d runs)\n",
                median(lookup), *std::max_element(lookup.begin(), lookup.end()), runs);
    std::printf("unclean exits (code, crash or cache left): %d\n", dirty);
    return dirty == 0 ? 0 : 1;
}

// Window and bare window take turns in each run, so a slow change in the machine's load touches
// both alike. The ratio sets the medians against each other: 0.30 s against 0.20 s gives 1.50.
int startup(int runs) {
    std::vector<double> window, bare;
    for (int run = 0; run < runs; ++run) {
        for (bool full : {true, false}) {
            QTemporaryDir tmp;
            QProcess p;
            p.setProcessEnvironment(environmentIn(tmp));
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Taken before start(), so creating the process and loading its libraries count.
            const qint64 spawned = monotonicNs();
            p.start(self(), {"--child", full ? "map-window" : "map-bare"});
            if (!p.waitForStarted(5000))
                return 1;
            const qint64 mapped = stampFrom(p);
            if (mapped == 0)
                return 1;
            (full ? window : bare).push_back((mapped - spawned) / 1e9);
            p.waitForFinished(10000);
        }
    }
    const double w = median(window), b = median(bare);
    std::printf(
        "start-up to first expose: window %.3f s, bare Qt window %.3f s (medians of %d); ratio %.2f\n", w, b,
        runs, w / b);
    return 0;
}

// Prints the monotonic time once the window is first exposed, then quits.
class ExposeProbe : public QObject {
public:
    // An expose event also comes when a window is hidden, hence the test of isExposed(); done_
    // keeps later ones from printing again. The filter runs before the window handles the event,
    // so the stamp does not include the painting, and returning false lets the event through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !done_) {
            if (auto* w = qobject_cast<QWindow*>(watched); w && w->isExposed()) {
                done_ = true;
                printStamp();
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        }
        return false;
    }

private:
    bool done_ = false;
};

// The part that runs in the started process, set up in the same order as the program's own main().
// idle-bare and map-bare show an empty window, the others the real one. The map modes print a
// stamp and quit at the first expose; the close-window modes wait for input on stdin.
int child(const QString& mode, int argc, char* argv[]) {
    installLogHandler();
    QApplication app(argc, argv);
    quitOnTerminationSignals(app);
    if (mode == QLatin1String("idle-bare") || mode == QLatin1String("map-bare")) {
        QMainWindow bare;
        bare.resize(793, 600);
        ExposeProbe probe;
        if (mode == QLatin1String("map-bare")) {
            // winId() creates the native window, without which windowHandle() is null. It happens
            // before show(), so the first expose cannot slip past the filter.
            bare.winId();
            bare.windowHandle()->installEventFilter(&probe);
        }
        bare.show();
        return app.exec();
    }
    // A server that takes the index request and never answers: the window
    // is closed while its firmware list still loads.
    QTcpServer stalling;
    QList<QTcpSocket*> held;
    Environment env = Environment::production();
    if (mode == QLatin1String("close-window-stalled")) {
        stalling.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&stalling, &QTcpServer::newConnection,
                         [&] { held << stalling.nextPendingConnection(); });
        // The connection is taken but the TLS greeting gets no reply, so the request stays open.
        env.updateRepository =
            QStringLiteral("https://127.0.0.1:%1/flashinfo/flash.json").arg(stalling.serverPort());
    }
    MainWindow window(&app, env);
    ExposeProbe probe;
    if (mode == QLatin1String("map-window")) {
        window.winId();
        window.windowHandle()->installEventFilter(&probe);
    }
    if (mode.startsWith(QLatin1String("close-window"))) {
        auto* control = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(control, &QSocketNotifier::activated, &window, [&window, control] {
            // The input is not read, so stdin stays readable and the notifier would fire again and
            // again if it stayed enabled.
            control->setEnabled(false);
            printStamp();
            window.close();
        });
    }
    window.show();
    return app.exec();
}

} // namespace

// A start with --child goes to child() before an application object exists, as child() makes a
// QApplication of its own and a process may hold only one.
int main(int argc, char* argv[]) {
    if (argc > 2 && QByteArray(argv[1]) == "--child")
        return child(QString::fromLatin1(argv[2]), argc, argv);
    if (!testsupport::inPrivateNetwork()) {
        std::fprintf(stderr,
                     "run this inside scripts/netns: the window browses mDNS and fetches the index\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("all");
    // atoi() gives 0 for a text that is no number, and 0 or less selects each part's default. With
    // "all 5" the 5 is seconds for idle and runs for the others.
    const int n = argc > 2 ? std::atoi(argv[2]) : 0;
    // The results are joined with |=, so a failed part does not keep the later ones from running
    // but still shows in the exit code.
    int rc = 0;
    if (what == QLatin1String("idle") || what == QLatin1String("all"))
        rc |= idle(n > 0 ? n : 60);
    if (what == QLatin1String("exit") || what == QLatin1String("all"))
        rc |= exitTimes(n > 0 ? n : 5);
    if (what == QLatin1String("startup") || what == QLatin1String("all"))
        rc |= startup(n > 0 ? n : 10);
    return rc;
}
