#pragma once
// What the benchmark programs share: a port that counts the bytes crossing
// it, firmware-like image bytes, the CPU time of a process, and starting the
// virtual board.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

#include "romlink/SerialPort.h"

namespace bench {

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

// Firmware-like bytes: instruction words from a small set of opcodes with
// varying operands, literal pools, strings, and erased or zeroed stretches.
inline QByteArray firmwareLikeImage(int size) {
    QRandomGenerator rng(20261218);
    static const char* words[] = {
        "wifi", "config", "decoder", "turnout",  "signal", "error: ", "http",    "/upload",
        "json", "loco",   "speed",   "function", "dcc",    "railcom", "version", "ok\r\n"};
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        const quint32 kind = rng.bounded(100);
        if (kind < 62) { // code: 3-byte instructions, opcodes from a small set
            for (int i = 0; i < 64; ++i) {
                static const quint8 opcodes[] = {0x22, 0x32, 0x42, 0x52, 0x0c, 0x1c, 0x86, 0xc6, 0x05, 0xe5};
                out.append(static_cast<char>(opcodes[rng.bounded(10)]));
                out.append(static_cast<char>(rng.bounded(16) << 4 | rng.bounded(16)));
                out.append(static_cast<char>(rng.bounded(4) == 0 ? rng.bounded(256) : rng.bounded(8)));
            }
        } else if (kind < 72) { // literal pool: addresses near each other
            const quint32 base = 0x40200000 + rng.bounded(0x80000);
            for (int i = 0; i < 16; ++i) {
                const quint32 v = base + rng.bounded(0x400) * 4;
                out.append(reinterpret_cast<const char*>(&v), 4);
            }
        } else if (kind < 82) { // strings
            for (int i = 0; i < 12; ++i)
                out.append(words[rng.bounded(16)]).append(rng.bounded(3) == 0 ? '\0' : ' ');
        } else if (kind < 92) { // zero-filled data
            out.append(QByteArray(int(256 + rng.bounded(2048)), '\0'));
        } else { // erased flash
            out.append(QByteArray(int(256 + rng.bounded(4096)), '\xff'));
        }
    }
    out.truncate(size);
    return out;
}

// CPU seconds (user and system, all threads) a process has used so far; 0
// when the system does not tell.
inline double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name: state is the first, utime the 12th, stime the 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Starts the virtual-board program on a loopback port with `args` and
// returns its "socket://..." address, or an empty text when it did not start.
inline QString startBoard(QProcess& process, const QString& program, const QStringList& args) {
    process.start(program, QStringList{"--tcp", "127.0.0.1:0", "--boot", "rom"} + args);
    if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return {};
    }
    return QString::fromUtf8(process.readLine()).trimmed().section(' ', 1);
}

} // namespace bench
