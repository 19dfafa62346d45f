// Flashes a 1 MiB image through the virtual board over a TCP link that the
// board paces at the chip's baud rate (460800 once the stub has changed it)
// and reports the time on the wire against the line-rate bound (wire bytes
// at 10 bits each), the whole write including the compression, and the
// board's CPU time; then times the compression on 4 MiB. Not a test: it
// prints numbers.
//
//   bench_flash [path-to-virtual-board]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

#include "BenchSupport.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "romlink/ports.h"
#include "romlink/stubs/BuiltinStubs.h"

namespace {

// Counts the bytes and starts a timer at the first write once `sent` has
// reached countFrom: the moment the measured write puts its first byte on the wire.
class TimedPort : public bench::CountingPort {
public:
    using CountingPort::CountingPort;
    void write(const romlink::Bytes& data) override {
        if (sent == countFrom && !firstWrite.isValid())
            firstWrite.start();
        CountingPort::write(data);
    }
    std::size_t countFrom = static_cast<std::size_t>(-1);
    QElapsedTimer firstWrite;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString board = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QCoreApplication::applicationDirPath() + "/virtual-board";
    const int baud = flashjobs::JOB_BAUDRATE;

    QProcess process;
    const QString url = bench::startBoard(process, board, {"--throttle"});
    if (url.isEmpty())
        return 1;

    romlink::LinkContext link;
    link.console = [](const std::string&) {};
    link.stubs = romlink::builtinStubs(); // our ESP8266 stub, run by the board
    auto counting = std::make_shared<TimedPort>(romlink::openPort(url.toStdString()));
    auto rom = romlink::ESPLoader::detect_chip(counting, 115200, "no_reset", false, 3, link);
    auto esp = rom->run_stub();
    esp->change_baud(baud);

    const QByteArray image = bench::firmwareLikeImage(1 << 20);
    const std::size_t sentBefore = counting->sent, receivedBefore = counting->received;
    const double boardCpuBefore = bench::processCpuSeconds(process.processId());
    counting->countFrom = sentBefore;
    QElapsedTimer timer;
    timer.start();
    flashjobs::flashBlock(
        image, [](const QString&, int) {}, *esp, 0);
    esp->flash_finish(false);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double onWire = counting->firstWrite.nsecsElapsed() / 1e9;
    const double boardCpu = bench::processCpuSeconds(process.processId()) - boardCpuBefore;
    const std::size_t wire = (counting->sent - sentBefore) + (counting->received - receivedBefore);
    const double bytesPerSecond = baud / 10.0;
    const double bound = wire / bytesPerSecond;
    const int compressed = static_cast<int>(
        romlink::flasher::compress(romlink::Bytes(image.constData(), static_cast<size_t>(image.size())))
            .size());

    std::printf("image: %d bytes, compressed to %d (%.1f %%)\n", image.size(), compressed,
                100.0 * compressed / image.size());
    std::printf("wire: %zu bytes (%zu to the board, %zu back)\n", wire, counting->sent - sentBefore,
                counting->received - receivedBefore);
    std::printf("on the wire (first byte sent to last answer) %.3f s; line-rate bound %.3f s (wire bytes / "
                "%.0f B/s); "
                "ratio %.3f\n",
                onWire, bound, bytesPerSecond, onWire / bound);
    std::printf("whole write with compression %.3f s (ratio %.3f); effective image rate %.1f KiB/s\n",
                seconds, seconds / bound, image.size() / seconds / 1024.0);
    std::printf("virtual board CPU during the write: %.3f s (%.1f %% of a core)\n", boardCpu,
                100.0 * boardCpu / seconds);

    const QByteArray big = bench::firmwareLikeImage(4 << 20);
    QElapsedTimer zt;
    zt.start();
    const int bigCompressed = static_cast<int>(
        romlink::flasher::compress(romlink::Bytes(big.constData(), static_cast<size_t>(big.size()))).size());
    std::printf("compression of 4 MiB: %.3f s (%d bytes out)\n", zt.nsecsElapsed() / 1e9, bigCompressed);

    process.write("quit\n");
    process.waitForFinished(3000);
    return 0;
}
