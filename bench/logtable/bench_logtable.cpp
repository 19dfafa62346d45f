// The log table under load, in the real window on screen with its log page
// shown: a steady 2 000 datagrams per second for 50 s, then a burst of
// 100 000 sent as fast as the socket takes them. Reports the GUI thread's
// CPU time per row, the worst delay of the event loop (a 5 ms timer's
// lateness), the rows shown and lost, and the resident memory. Not a test:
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
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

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

// Sends `count` datagrams to the port on its own thread, `rate` per second
// (0: as fast as the socket takes them).
class Sender {
public:
    Sender(quint16 port, int count, int rate) {
        thread_ = std::thread([this, port, count, rate] {
            QUdpSocket socket;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                if (rate > 0)
                    std::this_thread::sleep_until(start +
                                                  std::chrono::microseconds(qint64(i) * 1000000 / rate));
                const QByteArray text = "DCC: loco " + QByteArray::number(i % 100) + " speed " +
                                        QByteArray::number(i % 128) + " turnout 12 thrown, seq " +
                                        QByteArray::number(i);
                while (socket.writeDatagram(text, QHostAddress::LocalHost, port) < 0)
                    std::this_thread::yield(); // the send buffer is full: wait for room
                ++sent;
            }
            done = true;
        });
    }
    ~Sender() { thread_.join(); }
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};

private:
    std::thread thread_;
};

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
    QObject::connect(
        window.logModel(), &QAbstractItemModel::rowsInserted,
        [&rowsAdded](const QModelIndex&, int first, int last) { rowsAdded += last - first + 1; });

    // The event loop's delay: how late a 5 ms timer fires.
    QElapsedTimer sinceTick;
    double worstDelayMs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstDelayMs = std::max(worstDelayMs, sinceTick.nsecsElapsed() / 1e6 - 5.0);
        sinceTick.start();
    });

    std::printf("window up: resident %ld KiB\n", statusKiB("VmRSS:"));
    const Phase phases[] = {{"steady", seconds * rate, rate}, {"burst", burst, 0}};
    for (const Phase& phase : phases) {
        const qint64 rowsBefore = rowsAdded;
        const qint64 droppedBefore = listener->droppedCount();
        worstDelayMs = 0;
        sinceTick.start();
        tick.start();
        const double cpuBefore = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        {
            Sender sender(listener->boundPort(), phase.count, phase.rate);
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
                } else if (sender.done && quiet.elapsed() >= 500) {
                    loop.quit();
                }
            });
            check.start(20);
            loop.exec();
        }
        tick.stop();
        const double cpu = threadCpuSeconds() - cpuBefore;
        const qint64 rows = rowsAdded - rowsBefore;
        std::printf("%-6s %d datagrams (%s) in %.1f s: %lld rows shown, %lld lost in the kernel, %lld "
                    "dropped waiting\n",
                    phase.title, phase.count,
                    phase.rate ? qPrintable(QStringLiteral("%1/s").arg(phase.rate)) : "as fast as possible",
                    wall.nsecsElapsed() / 1e9, static_cast<long long>(rows),
                    static_cast<long long>(phase.count - rows - (listener->droppedCount() - droppedBefore)),
                    static_cast<long long>(listener->droppedCount() - droppedBefore));
        std::printf(
            "       GUI thread CPU %.3f s = %.2f us per row; worst event-loop delay %.1f ms; table rows %d; "
            "resident %ld KiB (peak %ld KiB)\n",
            cpu, rows ? 1e6 * cpu / rows : 0.0, worstDelayMs, window.logModel()->rowCount(),
            statusKiB("VmRSS:"), statusKiB("VmHWM:"));
    }
    return 0;
}
