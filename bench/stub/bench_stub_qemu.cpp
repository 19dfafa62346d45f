// Instructions per output byte of the stub's inflater and MD5 as LX106
// machine code, counted by QEMU (-icount: one instruction per nanosecond of
// virtual time; CCOUNT is scaled by a calibration loop), on a 1 MiB
// firmware-like image compressed at level 9; and what that means on the
// ESP8266 at 80 MHz against the link's 46 KB/s at 460800 baud. Not a test:
// it prints numbers.
#include <QCryptographicHash>
#include <QProcess>
#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "BenchSupport.h"

int main() {
    const QByteArray image = bench::firmwareLikeImage(1 << 20);
    uLongf size = compressBound(static_cast<uLong>(image.size()));
    QByteArray z(static_cast<int>(size), '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(image.constData()),
              static_cast<uLong>(image.size()), 9);
    z.resize(static_cast<int>(size));

    QProcess qemu;
    qemu.start(QEMU_SYSTEM_XTENSA, {"-M", "sim", "-cpu", "lx106", "-icount", "shift=0", "-device",
                                    "loader,file=" STUB_BENCH_LX106_ELF ",cpu-num=0", "-semihosting-config",
                                    "enable=on,target=native", "-display", "none", "-monitor", "none"});
    if (!qemu.waitForStarted(5000)) {
        std::fprintf(stderr, "cannot start %s\n", QEMU_SYSTEM_XTENSA);
        return 1;
    }
    const quint32 length = static_cast<quint32>(z.size());
    qemu.write(reinterpret_cast<const char*>(&length), 4);
    qemu.write(z);
    qemu.closeWriteChannel();
    QByteArray out;
    while (out.size() < 36 && qemu.waitForReadyRead(120000))
        out += qemu.readAllStandardOutput();
    if (!qemu.waitForFinished(2000)) {
        qemu.kill(); // it has answered; nothing more to wait for
        qemu.waitForFinished(2000);
    }
    if (out.size() < 36) {
        std::fprintf(stderr, "no answer from the benchmark build (%d bytes): %s\n", int(out.size()),
                     qemu.readAllStandardError().constData());
        return 1;
    }
    quint32 r[5];
    std::memcpy(r, out.constData(), sizeof r);
    const QByteArray digest = out.mid(20, 16);
    const bool right = r[0] == 1 && r[1] == quint32(image.size()) &&
                       digest == QCryptographicHash::hash(image, QCryptographicHash::Md5);
    // the calibration loop runs 2,000,001 instructions
    const double perTick = 2000001.0 / r[4];
    const double inflateIpb = r[2] * perTick / image.size(), md5Ipb = r[3] * perTick / image.size();
    const double ratio = double(z.size()) / image.size();
    const double linkBytes = 460800 / 10.0; // compressed bytes a second on the wire
    const double outputRate = linkBytes / ratio;
    std::printf("image: %d bytes, compressed to %d (%.1f %%); output %s\n", image.size(), z.size(),
                100 * ratio, right ? "and digest right" : "WRONG");
    std::printf("inflate: %.1f instructions per output byte; MD5: %.1f\n", inflateIpb, md5Ipb);
    std::printf("at 80 MHz (one instruction a cycle at best): inflate %.2f MB/s, MD5 %.2f MB/s\n",
                80e6 / inflateIpb / 1e6, 80e6 / md5Ipb / 1e6);
    std::printf("the link brings %.0f B/s compressed = %.0f B/s of image: inflate needs %.1f %% of the CPU\n",
                linkBytes, outputRate, 100 * inflateIpb * outputRate / 80e6);
    std::printf("digest of 1 MiB after the write: %.3f s of CPU\n", md5Ipb * (1 << 20) / 80e6);
    return right ? 0 : 1;
}
