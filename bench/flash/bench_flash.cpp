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

#include "bench/FirmwareLikeImage.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "romlink/ports.h"
#include "romlink/stubs/BuiltinStubs.h"

namespace {

// Counts the bytes that cross a port in each direction.
class CountingPort : public romlink::SerialPort {
public:
    explicit CountingPort(romlink::SerialPortPtr inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    std::size_t inWaiting() override { return inner_->inWaiting(); }
    romlink::Bytes read(std::size_t n) override {
        romlink::Bytes got = inner_->read(n);
        received += got.size();
        return got;
    }
    void write(const romlink::Bytes& data) override {
        sent += data.size();
        inner_->write(data);
    }
    void flush() override { inner_->flush(); }
    void resetInputBuffer() override { inner_->resetInputBuffer(); }
    void resetOutputBuffer() override { inner_->resetOutputBuffer(); }
    void setDTR(bool state) override { inner_->setDTR(state); }
    void setRTS(bool state) override { inner_->setRTS(state); }
    bool dtr() const override { return inner_->dtr(); }
    bool rts() const override { return inner_->rts(); }
    void setBaudRate(int baud) override { inner_->setBaudRate(baud); }
    int baudRate() const override { return inner_->baudRate(); }
    void setReadTimeout(double s) override { inner_->setReadTimeout(s); }
    double readTimeout() const override { return inner_->readTimeout(); }
    void setWriteTimeout(double s) override { inner_->setWriteTimeout(s); }

    std::size_t sent = 0;
    std::size_t received = 0;

private:
    romlink::SerialPortPtr inner_;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString board =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath() + "/virtual-board";
    const int baud = flashjobs::JOB_BAUDRATE;

    QProcess process;
    process.start(board, {"--tcp", "127.0.0.1:0", "--throttle-baud", QString::number(baud), "--boot", "rom"});
    if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(board));
        return 1;
    }
    const QString listening = QString::fromUtf8(process.readLine()).trimmed();
    const QString url = listening.section(' ', 1);

    romlink::LinkContext link;
    link.console = [](const std::string&) {};
    link.stubs = romlink::builtinStubs();
    auto counting = std::make_shared<CountingPort>(romlink::openPort(url.toStdString()));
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
