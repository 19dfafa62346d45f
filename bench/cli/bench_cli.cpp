// Flashes the same 1 MiB image with the romlink program to one virtual board
// and then to four at once, each board's link throttled to 460800 baud, and
// prints the wall time of each run, their ratio, and the CPU time romlink
// used. Several boards run on threads of their own, so four should take about
// as long as one. Not a test: it prints numbers.
//
//   bench_cli            (romlink and virtual-board next to this program)
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "VirtualBoardProcess.h"
#include "support/ElfWriter.h"

namespace {

constexpr int IMAGE_SIZE = 1 << 20;
constexpr const char* BAUD = "460800";

double cpuSecondsOfChildren() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Compresses about as well as firmware: runs of code-like bytes and zeros.
QByteArray firmwareLike() {
    QByteArray data(IMAGE_SIZE, '\0');
    uint32_t x = 12345;
    for (int i = 0; i < IMAGE_SIZE; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = (i / 4096) % 4 == 3 ? '\0' : static_cast<char>((x >> 16) & ((i / 512) % 2 ? 0xFF : 0x0F));
    }
    return data;
}

struct Result {
    double seconds = 0;
    double cpu = 0;
    int exitCode = -1;
    QString compressed; // romlink's "Compressed ... bytes to ..." line
};

Result flash(int boards, const QString& image, const QString& stub) {
    std::vector<std::unique_ptr<testsupport::VirtualBoardProcess>> running;
    QStringList args;
    for (int i = 0; i < boards; ++i) {
        running.push_back(
            std::make_unique<testsupport::VirtualBoardProcess>(QStringList{"--throttle-baud", BAUD}));
        args << "-p" << running.back()->url();
    }
    args << "-b" << BAUD << "--stub-image" << stub << "--after"
         << "no_reset"
         << "write-flash"
         << "0x0" << image;
    QProcess romlink;
    romlink.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double cpuBefore = cpuSecondsOfChildren();
    QElapsedTimer timer;
    timer.start();
    romlink.start(QCoreApplication::applicationDirPath() + "/romlink", args);
    romlink.waitForFinished(600000);
    Result r;
    r.seconds = timer.nsecsElapsed() / 1e9;
    r.cpu = cpuSecondsOfChildren() - cpuBefore;
    r.exitCode = romlink.exitCode();
    for (const QString& line : QString::fromUtf8(romlink.readAllStandardOutput()).split('\n'))
        if (line.contains(QLatin1String("Compressed ")) && r.compressed.isEmpty())
            r.compressed = line.section(QLatin1String("Compressed "), 1);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString image = dir.filePath("image.bin"), stub = dir.filePath("stub.elf");
    QFile imageFile(image), stubFile(stub);
    imageFile.open(QIODevice::WriteOnly);
    imageFile.write(firmwareLike());
    imageFile.close();
    const std::string elf = testsupport::testStubElf();
    stubFile.open(QIODevice::WriteOnly);
    stubFile.write(elf.data(), static_cast<qint64>(elf.size()));
    stubFile.close();

    std::printf("romlink write-flash, 1 MiB, links throttled to %s baud, stand-in stub (compressed writes)\n",
                BAUD);
    const Result one = flash(1, image, stub);
    const Result four = flash(4, image, stub);
    for (const auto& [name, r] : {std::pair{"1 board ", one}, std::pair{"4 boards", four}})
        std::printf("%s: %6.2f s wall, %5.2f s CPU (%4.1f %% of one core), exit %d\n", name, r.seconds, r.cpu,
                    100 * r.cpu / r.seconds, r.exitCode);
    std::printf("ratio 4 boards / 1 board: %.2f\n", four.seconds / one.seconds);
    // The line-rate bound: 10 bits per byte on the wire (SLIP adds a little).
    std::printf("compressed %s\n", qPrintable(one.compressed));
    return one.exitCode == 0 && four.exitCode == 0 ? 0 : 1;
}
