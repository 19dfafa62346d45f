// Reads 1 MiB of flash back from a virtual ESP32 board over a TCP link
// throttled to 460800 baud: through the stub's acknowledged frames and
// through the ROM loader's 64-byte slow read. Reports the seconds, the bytes
// on the wire and the ratio to the line-rate bound (wire bytes / 46080 B/s).
// Not a test: it prints numbers.
//
//   bench_readback [path-to-virtual-board] [bytes]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>

#include "BenchSupport.h"
#include "romlink/ESPLoader.h"
#include "romlink/ports.h"
#include "support/TestStub.h"

namespace {

constexpr int BAUD = 460800;

struct Measure {
    double seconds;
    std::size_t sent, received;
    std::size_t wire() const { return sent + received; }
};

// Connects to the board's ROM loader (no reset: the link carries no lines)
// at 115200 and raises the rate.
romlink::LoaderPtr connectRom(const std::shared_ptr<bench::CountingPort>& port,
                              const romlink::LinkContext& link) {
    romlink::LoaderPtr rom = romlink::ESPLoader::detect_chip(port, 115200, "no_reset", false, 3, link);
    return rom;
}

Measure timedRead(romlink::ESPLoader& esp, bench::CountingPort& port, uint32_t length,
                  const QByteArray& expected) {
    const std::size_t sentBefore = port.sent, receivedBefore = port.received;
    QElapsedTimer timer;
    timer.start();
    const romlink::Bytes got = esp.read_flash(0, length);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (got != romlink::Bytes(expected.constData(), static_cast<std::size_t>(expected.size())))
        std::fprintf(stderr, "read-back differs from what was written\n");
    return {seconds, port.sent - sentBefore, port.received - receivedBefore};
}

void report(const char* what, uint32_t length, const Measure& m) {
    const double bytesPerSecond = BAUD / 10.0;
    const double bound = m.wire() / bytesPerSecond;
    // The link is full duplex: the busier direction alone is a lower bound.
    const double busier = std::max(m.sent, m.received) / bytesPerSecond;
    std::printf(
        "%s: %u bytes in %.3f s (%.1f KiB/s)\n  wire %zu bytes (%zu to the board, %zu back)\n"
        "  line-rate bound (wire / %.0f B/s) %.3f s, ratio %.3f; busier direction alone %.3f s, ratio %.3f\n",
        what, length, m.seconds, length / m.seconds / 1024.0, m.wire(), m.sent, m.received, bytesPerSecond,
        bound, m.seconds / bound, busier, m.seconds / busier);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString board = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QCoreApplication::applicationDirPath() + "/virtual-board";
    const uint32_t length = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2], nullptr, 0)) : (1u << 20);

    QProcess process;
    const QString url = bench::startBoard(process, board, {"--chip", "esp32", "--throttle"});
    if (url.isEmpty())
        return 1;
    romlink::LinkContext link;
    link.console = [](const std::string&) {};
    link.stubs = testsupport::testStubs();
    auto port = std::make_shared<bench::CountingPort>(romlink::openPort(url.toStdString()));

    // Firmware-like contents first (SLIP escapes included), written by the stub.
    const QByteArray image = bench::firmwareLikeImage(static_cast<int>(length));
    romlink::LoaderPtr stub = connectRom(port, link)->run_stub();
    stub->change_baud(BAUD);
    const QByteArray z = qCompress(image, 9).mid(4); // zlib stream without Qt's length prefix
    const int blocks = stub->flash_defl_begin(length, static_cast<uint32_t>(z.size()), 0);
    for (int seq = 0; seq < blocks; ++seq) {
        const QByteArray block =
            z.mid(seq * static_cast<int>(stub->FLASH_WRITE_SIZE), static_cast<int>(stub->FLASH_WRITE_SIZE));
        stub->flash_defl_block(romlink::Bytes(block.constData(), static_cast<std::size_t>(block.size())),
                               static_cast<uint32_t>(seq));
    }

    report("stub read_flash", length, timedRead(*stub, *port, length, image));

    // The ROM loader again, on the same board and link.
    process.write("reset rom\n");
    process.waitForReadyRead(5000);
    process.readLine();
    stub.reset();
    romlink::LoaderPtr rom = connectRom(port, link);
    rom->change_baud(BAUD);
    rom->flash_spi_attach(0);
    report("ROM read_flash_slow", length, timedRead(*rom, *port, length, image));

    process.write("quit\n");
    process.waitForFinished(3000);
    return 0;
}
