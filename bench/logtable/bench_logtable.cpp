// The log table under load, in the real window on screen with its log page
// shown: a steady 2 000 datagrams per second for 50 s, then a burst of
// 100 000 sent as fast as the socket takes them. Reports the GUI thread's
// CPU time per row, the worst delay of the event loop (a 5 ms timer's
// lateness; also its median and 99th percentile), the datagrams per second
// the window took in, the rows shown and lost, and the resident memory. Not a test:
// it prints numbers. Run it inside scripts/netns, under xvfb-run for a real
// display.
//
//   bench_logtable [steady-seconds] [rate] [burst] [hidden]
//
// "hidden" leaves the log page in the background: the cost without painting.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "LogFlood.h"
#include "app/MainWindow.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "kestrovFlasher/net/LogTableModel.h"
#include "support/NetSandbox.h"
#include "support/TestEnvironment.h"

namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

long statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}

struct Phase {
    const char* title;
    int count;
    int rate;
};

} // namespace

int main(int argc, char* argv[]) {
    if (!testsupport::inPrivateNetwork()) {
        std::fprintf(stderr, "run this inside scripts/netns: the window browses mDNS\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 50;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int burst = argc > 3 ? std::atoi(argv[3]) : 100000;

    MainWindow window(&app, testsupport::testEnvironment());
    window.show();
    if (!(argc > 4 && QByteArray(argv[4]) == "hidden"))
        window.tabWidget->setCurrentWidget(window.logging);
    LogListenerThread* listener = window.logListener();
    QElapsedTimer waitBound;
    waitBound.start();
    while (listener->boundPort() == 0 && waitBound.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 10);
    if (listener->boundPort() == 0) {
        std::fprintf(stderr, "the log listener did not come up\n");
        return 1;
    }

    qint64 rowsAdded = 0;
    QElapsedTimer sinceStart; // of the phase
    qint64 lastRowMs = 0;
    QObject::connect(window.logModel(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) {
                         rowsAdded += last - first + 1;
                         lastRowMs = sinceStart.elapsed();
                     });

    // The event loop's delay: how late a 5 ms timer fires.
    QElapsedTimer sinceTick;
    double worstDelayMs = 0;
    std::vector<double> delaysMs;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double delay = std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - 5.0);
        worstDelayMs = std::max(worstDelayMs, delay);
        delaysMs.push_back(delay);
        sinceTick.start();
    });

    std::printf("window up: resident %ld KiB\n", statusKiB("VmRSS:"));
    const Phase phases[] = {{"steady", seconds * rate, rate}, {"burst", burst, 0}};
    for (const Phase& phase : phases) {
        const qint64 rowsBefore = rowsAdded;
        const qint64 droppedBefore = listener->droppedCount();
        worstDelayMs = 0;
        delaysMs.clear();
        sinceStart.start();
        lastRowMs = 0;
        sinceTick.start();
        tick.start();
        const double cpuBefore = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        {
            virtualdecoder::LogFlood::Options options;
            options.port = listener->boundPort();
            options.count = phase.count;
            options.ratePerSecond = phase.rate;
            options.prefix = "DCC: loco 3 speed 64 turnout 12 thrown, seq";
            virtualdecoder::LogFlood sender(options);
            // Runs the event loop until everything is sent and no row came for 500 ms.
            qint64 lastRows = -1;
            QElapsedTimer quiet;
            quiet.start();
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                if (rowsAdded != lastRows) {
                    lastRows = rowsAdded;
                    quiet.start();
                } else if (sender.done() && quiet.elapsed() >= 500) {
                    loop.quit();
                }
            });
            check.start(20);
            loop.exec();
        }
        tick.stop();
        const double cpu = threadCpuSeconds() - cpuBefore;
        const qint64 rows = rowsAdded - rowsBefore;
        const qint64 taken = rows + listener->droppedCount() - droppedBefore;
        std::sort(delaysMs.begin(), delaysMs.end());
        const auto percentile = [&](double p) {
            return delaysMs.empty()
                       ? 0.0
                       : delaysMs[std::min(delaysMs.size() - 1, std::size_t(p * delaysMs.size()))];
        };
        std::printf("%-6s %d datagrams (%s) in %.1f s: %lld rows shown, %lld lost in the kernel, %lld "
                    "dropped waiting\n",
                    phase.title, phase.count,
                    phase.rate ? qPrintable(QStringLiteral("%1/s").arg(phase.rate)) : "as fast as possible",
                    wall.nsecsElapsed() / 1e9, static_cast<long long>(rows),
                    static_cast<long long>(phase.count - rows - (listener->droppedCount() - droppedBefore)),
                    static_cast<long long>(listener->droppedCount() - droppedBefore));
        std::printf("       taken in: %.0f datagrams/s (until the last row, %.2f s)\n",
                    lastRowMs ? 1000.0 * taken / lastRowMs : 0.0, lastRowMs / 1000.0);
        std::printf(
            "       event-loop delay: median %.2f ms, 99th percentile %.1f ms, worst %.1f ms (%zu ticks)\n",
            percentile(0.5), percentile(0.99), worstDelayMs, delaysMs.size());
        std::printf("       GUI thread CPU %.3f s = %.2f us per row; table rows %d; "
                    "resident %ld KiB (peak %ld KiB)\n",
                    cpu, rows ? 1e6 * cpu / rows : 0.0, window.logModel()->rowCount(), statusKiB("VmRSS:"),
                    statusKiB("VmHWM:"));
    }
    return 0;
}
