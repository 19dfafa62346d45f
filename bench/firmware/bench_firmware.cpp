// What checking and flashing a firmware archive costs: the time to check a
// 16 MiB archive before connecting, and the peak resident memory of flashing
// an archive of four 4 MiB entries through the virtual board on a loopback
// link. Not a test: it prints numbers.
//
//   bench_firmware [path-to-virtual-board]
//   (it runs itself with --flash-peak for each memory figure)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kestrovFlasher/flash/flashjobs.h"
#include "romlink/ports.h"
#include "support/TestStub.h"
#include "support/ZipFixture.h"

namespace {

constexpr int MiB = 1 << 20;

QByteArray randomBytes(int size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// Code-like bytes that compress to about half, as real images do.
QByteArray codeLikeBytes(int size, quint32 seed) {
    QByteArray data(size, '\0');
    QRandomGenerator rng(seed);
    for (int i = 0; i < size; ++i)
        data[i] = (i / 512) % 3 == 2 ? '\0' : static_cast<char>(rng.bounded(16) * 9 + (i & 7));
    return data;
}

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 where there is none.
long statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(qstrlen(key)) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

// Starts the peak over from the current resident size.
bool resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void timeCheck(const char* label, const QString& path) {
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto firmware = firmwarefile::readFirmware(path);
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    std::printf("check %-48s median %7.1f ms  (min %.1f, max %.1f, 7 runs)\n", label, runs[runs.size() / 2],
                runs.front(), runs.back());
}

} // namespace

// Flashes the archive through a fresh virtual board and prints the peak
// resident memory above the connected state. Runs in a process of its own
// (see main), so nothing freed earlier is reused and hides the peak.
int flashPeak(const QString& board, const QString& archive, bool allAtOnce) {
    QProcess process;
    process.start(board, {"--tcp", "127.0.0.1:0", "--flash-size", "16M", "--boot", "rom"});
    if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(board));
        return 1;
    }
    const QString url = QString::fromUtf8(process.readLine()).trimmed().section(' ', 1);
    romlink::LinkContext link;
    link.console = [](const std::string&) {};
    link.stubs = testsupport::testStubs();
    auto rom = romlink::ESPLoader::detect_chip(romlink::openPort(url.toStdString()), 115200, "no_reset",
                                               false, 3, link);
    auto esp = rom->run_stub();
    esp->change_baud(flashjobs::JOB_BAUDRATE);
    const auto quiet = [](const QString&, int) {};

    const bool peakReset = resetPeak();
    const long before = statusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    {
        const auto firmware = firmwarefile::readFirmware(archive);
        if (allAtOnce) {
            // For comparison: every image held at once, as the job used to.
            QList<QByteArray> images;
            for (const auto& entry : firmware.entries())
                images << firmware.readImage(entry);
            for (int i = 0; i < images.size(); ++i)
                flashjobs::flashBlock(images[i], quiet, *esp, firmware.entries()[i].address);
        } else {
            flashjobs::writeFirmware(firmware, std::nullopt, quiet, *esp, *link.clock, [](const QString&) {});
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const long peak = statusKiB("VmHWM:");
    std::printf(
        "flash 4 x 4 MiB random entries, %-26s resident %ld KiB connected, peak %ld KiB: %.1f MiB above "
        "(%s), %.2f s\n",
        allAtOnce ? "all images held at once:" : "one image at a time:", before, peak,
        (peak - before) / 1024.0, peakReset ? "peak reset after connecting" : "process peak", seconds);
    esp->flash_finish(false);
    process.write("quit\n");
    process.waitForFinished(3000);
    return 0;
}

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--flash-peak")
        return flashPeak(QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[3]),
                         QByteArray(argv[2]) == "all");
    const QString board = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QCoreApplication::applicationDirPath() + "/virtual-board";
    QTemporaryDir dir;

    // 1. Checking before connecting: directory, bounds and one read pass.
    const QString fourRandom = dir.filePath("four-random.zip");
    testsupport::writeZip(fourRandom, {{"0x0", randomBytes(4 * MiB, 1)},
                                       {"0x400000", randomBytes(4 * MiB, 2)},
                                       {"0x800000", randomBytes(4 * MiB, 3)},
                                       {"0xc00000", randomBytes(4 * MiB, 4)}});
    const QString oneCodeLike = dir.filePath("one-codelike.zip");
    testsupport::writeZip(oneCodeLike, {{"0x0", codeLikeBytes(16 * MiB, 5)}});
    const QString plain = dir.filePath("plain.bin");
    testsupport::writeFile(plain, codeLikeBytes(16 * MiB, 6));
    std::printf("archive sizes on disk: four random 4 MiB entries %lld bytes, one code-like 16 MiB entry "
                "%lld bytes\n",
                QFile(fourRandom).size(), QFile(oneCodeLike).size());
    timeCheck("16 MiB archive, 4 x 4 MiB random (kept stored)", fourRandom);
    timeCheck("16 MiB archive, 1 x 16 MiB code-like (deflated)", oneCodeLike);
    timeCheck("16 MiB plain image", plain);

    // 2. Peak resident memory while flashing four 4 MiB entries, each run in
    // a fresh process.
    std::fflush(stdout);
    for (const char* mode : {"one", "all"}) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QCoreApplication::applicationFilePath(), {"--flash-peak", mode, fourRandom, board});
        if (!run.waitForFinished(120000) || run.exitCode() != 0)
            return 1;
    }
    return 0;
}
