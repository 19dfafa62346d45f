// Flashes a 1 MiB image through the virtual board over a TCP link throttled
// to 460800 baud and reports what went over the wire against the line-rate
// bound; then times zlib level 9 on 4 MiB. Not a test: it prints numbers.
//
//   bench_flash [path-to-virtual-board]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <cstdio>

#include "BenchSupport.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "romlink/ports.h"
#include "support/TestStub.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString board =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath() + "/virtual-board";
    const int baud = flashjobs::JOB_BAUDRATE;

    QProcess process;
    const QString url = bench::startBoard(process, board, {"--throttle-baud", QString::number(baud)});
    if (url.isEmpty())
        return 1;

    romlink::LinkContext link;
    link.console = [](const std::string&) {};
    link.stubs = testsupport::testStubs();
    auto counting = std::make_shared<bench::CountingPort>(romlink::openPort(url.toStdString()));
    auto rom = romlink::ESPLoader::detect_chip(counting, 115200, "no_reset", false, 3, link);
    auto esp = rom->run_stub();
    esp->change_baud(baud);

    const QByteArray image = bench::firmwareLikeImage(1 << 20);
    const std::size_t sentBefore = counting->sent, receivedBefore = counting->received;
    QElapsedTimer timer;
    timer.start();
    flashjobs::flashBlock(image, [](const QString&, int) {}, *esp, 0);
    esp->flash_finish(false);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const std::size_t wire = (counting->sent - sentBefore) + (counting->received - receivedBefore);
    const double bytesPerSecond = baud / 10.0;
    const double bound = wire / bytesPerSecond;
    const int compressed = firmwarefile::compressImage(image).size();

    std::printf("image: %d bytes, compressed to %d (%.1f %%)\n", image.size(), compressed, 100.0 * compressed / image.size());
    std::printf("wire: %zu bytes (%zu to the board, %zu back)\n", wire, counting->sent - sentBefore,
                counting->received - receivedBefore);
    std::printf("write took %.3f s; line-rate bound %.3f s (wire bytes / %.0f B/s); ratio %.3f\n", seconds, bound,
                bytesPerSecond, seconds / bound);
    std::printf("effective image rate: %.1f KiB/s\n", image.size() / seconds / 1024.0);

    const QByteArray big = bench::firmwareLikeImage(4 << 20);
    QElapsedTimer zt;
    zt.start();
    const int bigCompressed = firmwarefile::compressImage(big).size();
    std::printf("zlib level 9 on 4 MiB: %.3f s (%d bytes out)\n", zt.nsecsElapsed() / 1e9, bigCompressed);

    process.write("quit\n");
    process.waitForFinished(3000);
    return 0;
}
