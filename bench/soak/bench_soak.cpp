// Soak: many flash-and-erase cycles through the real flash and erase jobs
// against the virtual board (its own program on a loopback port), all in one
// process. Prints open file descriptors, threads and resident memory after a
// warm-up and after the last cycle, which must not grow. Not a test: it
// prints numbers and exits non-zero only when a job fails or something grew.
//
//   bench_soak [CYCLES]      (default 500; the virtual board is found beside it)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <stdexcept>

#include "e2e/VirtualBoardProcess.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "support/TestStub.h"

namespace {

struct Usage {
    int fds = 0;
    int threads = 0;
    long rssKiB = 0;
};

Usage usage() {
    Usage u;
    u.fds = QDir(QStringLiteral("/proc/self/fd"))
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                .size();
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                u.threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                u.rssKiB = line.mid(6).trimmed().split(' ').first().toLong();
        }
    return u;
}

void print(const char* when, const Usage& u) {
    std::printf("%-22s fds %4d  threads %3d  resident %7ld KiB\n", when, u.fds, u.threads, u.rssKiB);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;

    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("decoder.bin"));
    {
        QByteArray data(64 * 1024, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 31 + (i >> 9)) & 0xFF);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return 1;
    }

    flashjobs::JobContext context;
    context.cacheDir = dir.filePath(QStringLiteral("cache"));
    QDir().mkpath(context.cacheDir);
    context.link.console = [](const std::string&) {};
    context.link.stubs = testsupport::testStubs();
    const ProgressChannel progress = [](const QString&, int) {};

    testsupport::VirtualBoardProcess board;
    // Holds the boot button and resets: the next job meets the ROM loader.
    auto resetIntoRom = [&] {
        if (board.control(QStringLiteral("reset rom")) != QLatin1String("ok"))
            throw std::runtime_error("the board refused to reset");
    };
    auto cycle = [&] {
        resetIntoRom();
        flashjobs::flash_board(progress, board.url(), image, context);
        resetIntoRom();
        flashjobs::erase_board(progress, board.url(), context);
    };

    const int warmUp = 5; // first use fills Qt's and the link's caches
    try {
        for (int i = 0; i < warmUp; ++i)
            cycle();
        const Usage before = usage();
        print("after warm-up", before);
        QElapsedTimer timer;
        timer.start();
        for (int i = 1; i <= cycles; ++i) {
            cycle();
            if (i % 100 == 0)
                print(qPrintable(QStringLiteral("after %1 cycles").arg(i)), usage());
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        const Usage after = usage();
        std::printf("%d flash-and-erase cycles in %.1f s (%.1f ms each)\n", cycles, seconds,
                    1000 * seconds / cycles);
        const bool grew = after.fds > before.fds || after.threads > before.threads ||
                          after.rssKiB > before.rssKiB + 4096; // allocator noise, not a leak
        std::printf("fds %+d, threads %+d, resident %+ld KiB: %s\n", after.fds - before.fds,
                    after.threads - before.threads, after.rssKiB - before.rssKiB,
                    grew ? "GREW" : "no growth");
        return grew ? 2 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "a job failed: %s\n", e.what());
        return 1;
    }
}
