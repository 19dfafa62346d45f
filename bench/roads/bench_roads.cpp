// Writes a 1 MiB firmware-like image through each road the flash job can
// take (the stub, or the chip's ROM loader), against the virtual board over
// a TCP link throttled to the road's line rate, and reports the seconds,
// the ratio to the line-rate bound (wire bytes at 10 bits a byte) and the
// verification's share of the whole. Not a test: it prints numbers.
//
//   bench_roads [path-to-virtual-board] [image bytes]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

#include "BenchSupport.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "romlink/ports.h"
#include "support/TestStub.h"

namespace {

// Runs one shared image through a table of roads, each against a board process of its own, so no
// flash contents or baud rate carry over from one road to the next. For each row, run starts the
// board, connects through a byte-counting port, writes, verifies where the loader can digest,
// prints and shuts the board down. The counters are read as differences between snapshots, so the
// order of connecting, writing and verifying decides what each figure covers.
struct Road {
    const char* name;
    QStringList boardArgs;
    bool withStub;
    // Used only for the bound and the printout; it does not set the link's rate. It must match the
    // rate the connection ends up at: 115200 gives 11520 B/s, and a wrong value would skew each
    // ratio by the same factor.
    int lineBaud; // the rate the road writes at
};

void run(const QString& program, const Road& road, const QByteArray& image) {
    QProcess process;
    const QString url =
        bench::startBoard(process, program, road.boardArgs + QStringList{"--timing", "real", "--throttle"});
    if (url.isEmpty())
        return;
    romlink::LinkContext link;
    link.console = [](const std::string&) {};
    // A provider that returns a null image for every chip leaves the connection no stub to run,
    // which keeps the road on the ROM loader.
    link.stubs = road.withStub
                     ? testsupport::testStubs()
                     : romlink::StubProvider([](const std::string&) { return romlink::StubImagePtr(); });
    auto counting = std::make_shared<bench::CountingPort>(romlink::openPort(url.toStdString()));
    // The opener ignores the name it is given and returns the port opened above, so the counters
    // read here are those of the very link the loader uses.
    romlink::LoaderPtr esp =
        flashjobs::espconnect([](const QString&, int) {}, "bench", flashjobs::JOB_BAUDRATE, link,
                              [&](const QString&) { return counting; });
    const auto quiet = [](const QString&, int) {};

    // Taken after connecting, so the handshake and any stub upload stay out of the byte counts, as
    // they do out of the timer.
    const std::size_t sentBefore = counting->sent, receivedBefore = counting->received;
    QElapsedTimer timer;
    timer.start();
    // A ROM loader outside the ESP32 family takes the plain write; in the table that is the
    // ESP8266 without stub, while the ESP32 ROM road still goes through flashBlock.
    const bool plain = !esp->IS_STUB() && !esp->IS_ESP32_FAMILY();
    if (plain)
        flashjobs::flashPlain(image, quiet, *esp, 0);
    else
        flashjobs::flashBlock(image, quiet, *esp, 0);
    const double writeSeconds = timer.nsecsElapsed() / 1e9;
    const std::size_t writeWire = (counting->sent - sentBefore) + (counting->received - receivedBefore);
    double verifySeconds = 0;
    if (esp->can_digest()) {
        QElapsedTimer vt;
        vt.start();
        flashjobs::verifyImage(image, quiet, *esp, 0);
        verifySeconds = vt.nsecsElapsed() / 1e9;
    }
    // Counts from the same snapshots as writeWire, so it holds the write's bytes plus the
    // verification's, matching total below.
    const std::size_t wire = (counting->sent - sentBefore) + (counting->received - receivedBefore);
    const double bytesPerSecond = road.lineBaud / 10.0;
    const double total = writeSeconds + verifySeconds;
    std::printf("%-28s %s, %d baud, blocks of %u bytes\n", road.name, esp->IS_STUB() ? "stub" : "ROM loader",
                road.lineBaud, esp->FLASH_WRITE_SIZE);
    std::printf("  write %.2f s (wire %zu bytes, bound %.2f s, ratio %.3f)\n", writeSeconds, writeWire,
                writeWire / bytesPerSecond, writeSeconds / (writeWire / bytesPerSecond));
    if (esp->can_digest())
        std::printf("  verify %.3f s: %.2f %% of %.2f s; whole %.2f s against bound %.2f s (ratio %.3f)\n",
                    verifySeconds, 100.0 * verifySeconds / total, total, total, wire / bytesPerSecond,
                    total / (wire / bytesPerSecond));
    else
        std::printf("  not verified (no digest in this loader)\n");
    std::printf("  effective image rate %.1f KiB/s\n", image.size() / total / 1024.0);
    // Shows a finished road at once even when stdout is a pipe or a file, which would otherwise be
    // buffered.
    std::fflush(stdout);
    esp.reset();
    process.write("quit\n");
    process.waitForFinished(3000);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QCoreApplication::applicationDirPath() + "/virtual-board";
    const int size = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : (1 << 20);
    const QByteArray image = bench::firmwareLikeImage(size);
    std::printf("image: %d bytes, compressed to %d\n", image.size(),
                static_cast<int>(romlink::flasher::compress(
                                     romlink::Bytes(image.constData(), static_cast<size_t>(image.size())))
                                     .size()));
    const Road roads[] = {
        {"ESP8266 with stub", {"--chip", "esp8266"}, true, flashjobs::JOB_BAUDRATE},
        {"ESP8266 without stub", {"--chip", "esp8266"}, false, 115200},
        {"ESP32 ROM road", {"--chip", "esp32"}, false, flashjobs::JOB_BAUDRATE},
        {"ESP32-C3 with stub", {"--chip", "esp32c3"}, true, flashjobs::JOB_BAUDRATE},
    };
    for (const Road& road : roads)
        run(program, road, image);
    return 0;
}
