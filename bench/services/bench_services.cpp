// Times the two file uploads of the device services. Not a test: it prints
// numbers.
//
// 1. A 64 KiB file through the serial debug mode at 115200 baud (10 bits a
//    byte: 11520 B/s) against the line-rate bound of its Base64 text: to the
//    in-process virtual board with its line timing on the real clock (each
//    answer only after its segment has fully arrived), and to the board
//    program on a pty paced to 115200 baud (the real port back end).
// 2. A 1 MiB file over HTTP to the virtual decoder's program (port 80 of a
//    loopback address: run it inside scripts/netns), with the peak growth of
//    this process's resident memory.
//
//   scripts/netns build/bin/bench_services
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "kestrovFlasher/services/devicehttp.h"
#include "kestrovFlasher/services/serialtransfer.h"
#include "romlink/Clock.h"
#include "virtualchip/VirtualChip.h"

namespace {

constexpr int kBaud = 115200;
constexpr double kLineBytesPerSecond = kBaud / 10.0;

QByteArray webFileLike(int size) {
    QRandomGenerator rng(20261218);
    QByteArray out;
    out.reserve(size);
    while (out.size() < size)
        out.append(static_cast<char>(rng.bounded(256)));
    out.resize(size);
    return out;
}

// kB of this process's resident memory: now (VmRSS) or its peak (VmHWM).
long memoryKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// A board that has just booted is still printing its boot lines; a user
// uploads after it is up.
void settle() {
    QThread::msleep(500);
}

// Starts a peer program from bin/ and waits for its first line.
bool startPeer(QProcess& process, const QString& program, const QStringList& args, QByteArray* firstLine) {
    process.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program, args);
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer wait;
    wait.start();
    while (!process.canReadLine() && wait.elapsed() < 10000)
        process.waitForReadyRead(100);
    *firstLine = process.readLine().trimmed();
    return !firstLine->isEmpty();
}

void stopPeer(QProcess& process) {
    process.write("quit\n");
    if (!process.waitForFinished(3000))
        process.kill();
}

// Through the in-process virtual board on the real clock: every byte takes
// its line time both ways, each answer starts when its segment has arrived.
int lineTimedBenchmark() {
    vchip::Config config;
    config.bootMode = vchip::Mode::Firmware;
    vchip::VirtualChip chip(config, romlink::systemClock());
    const std::shared_ptr<romlink::SerialPort> port = chip.hostPort();
    settle();
    const QByteArray content = webFileLike(64 * 1024);
    const int base64 = content.toBase64().size();
    services::TransferOutput quiet;
    quiet.console = [](const QString&) {};
    QElapsedTimer timer;
    timer.start();
    const bool ok = services::upload(*port, content, QStringLiteral("vis-network.min.js.gz"), quiet);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!ok || chip.storedFiles().at("vis-network.min.js.gz") != content.toStdString()) {
        std::fprintf(stderr, "serial upload to the in-process board failed\n");
        return 1;
    }
    const double bound = base64 / kLineBytesPerSecond;
    std::printf("serial debug mode, 64 KiB, board with line timing: %.2f s; Base64 %d bytes, line-rate bound "
                "%.2f s; ratio %.2f\n",
                seconds, base64, bound, seconds / bound);
    return 0;
}

int serialBenchmark(const QTemporaryDir& dir) {
    const QString pty = dir.filePath(QStringLiteral("vboard"));
    QProcess board;
    QByteArray line;
    if (!startPeer(board, QStringLiteral("virtual-board"),
                   {"--pty", pty, "--boot", "firmware", "--throttle-baud", QString::number(kBaud)}, &line)) {
        std::fprintf(stderr, "cannot start virtual-board: %s\n", line.constData());
        return 1;
    }
    settle();
    const QByteArray content = webFileLike(64 * 1024);
    const int base64 = content.toBase64().size();
    services::TransferOutput quiet;
    quiet.console = [](const QString&) {};
    QString lastStatus;
    quiet.status = [&](const QString& text) { lastStatus = text; };
    QElapsedTimer timer;
    timer.start();
    const bool ok =
        services::upload(pty, content, content.size(), QStringLiteral("vis-network.min.js.gz"), quiet);
    const double seconds = timer.nsecsElapsed() / 1e9;
    stopPeer(board);
    if (!ok) {
        std::fprintf(stderr, "serial upload failed: %s\n", qPrintable(lastStatus));
        return 1;
    }
    const double bound = base64 / kLineBytesPerSecond;
    std::printf("serial debug mode, 64 KiB over a pty paced to %d baud: %.2f s; Base64 %d bytes, line-rate "
                "bound %.2f s; "
                "ratio %.2f\n",
                kBaud, seconds, base64, bound, seconds / bound);
    return 0;
}

int httpBenchmark() {
    const QString address = QStringLiteral("127.77.%1.%2")
                                .arg(QRandomGenerator::global()->bounded(1, 255))
                                .arg(QRandomGenerator::global()->bounded(1, 255));
    QProcess decoder;
    QByteArray line;
    if (!startPeer(decoder, QStringLiteral("virtual-decoder"),
                   {"--name", "qd-dcc-bench", "--ipv4", address, "--ipv6", ""}, &line) ||
        !line.startsWith("announced")) {
        std::fprintf(stderr, "cannot start virtual-decoder (run inside scripts/netns): %s %s\n",
                     line.constData(), decoder.readAllStandardError().constData());
        return 1;
    }
    const QByteArray content = webFileLike(1 << 20);
    // One small upload first: the network stack's one-time set-up is not the upload's cost.
    try {
        services::uploadFile(address, QStringLiteral("warm-up"), QStringLiteral("warm-up"), "x",
                             net::HttpSettings());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "HTTP warm-up failed: %s\n", e.what());
    }
    // The peak is counted from here ("5" resets it, Linux 4.0 and later).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    const bool peakReset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    const long before = memoryKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    try {
        status = services::uploadFile(address, QStringLiteral("vis-network.min.js.gz"),
                                      QStringLiteral("vis-network.min.js.gz"), content, net::HttpSettings())
                     .status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "HTTP upload failed: %s\n", e.what());
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const long peak = memoryKb("VmHWM:");
    stopPeer(decoder);
    if (status != 200)
        return 1;
    std::printf("HTTP upload, 1 MiB: %.3f s (%.1f MiB/s); peak resident memory growth %ld KiB "
                "(%.2f times the file; peak %s)\n",
                seconds, 1.0 / seconds, peak - before, (peak - before) / 1024.0,
                peakReset ? "counted from the upload's start" : "since program start: could not reset it");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    int failures = lineTimedBenchmark();
    failures += serialBenchmark(dir);
    failures += httpBenchmark();
    return failures == 0 ? 0 : 1;
}
