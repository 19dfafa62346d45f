// Compressed sizes and times of the flasher's compression against zlib at
// level 9, on real machine code and on the synthetic image: a C program of
// our own (codeimage.c) built with each installed cross compiler for the
// chips' cores, this benchmark's own executable (host code, large), and the
// synthetic 1 MiB image the flash benchmark sends. Not a test: it prints
// numbers.
//
//   bench_compression [repeats]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "BenchSupport.h"
#include "kestrovFlasher/firmware/firmwarefile.h"
#include "romlink/flasher/Flasher.h"
#include "support/ZlibReference.h"

namespace {

bool inflatesTo(const QByteArray& stream, const QByteArray& image) {
    const auto inflated = testsupport::zlibInflate(stream, image.size());
    return inflated && *inflated == image;
}

// Best time of a few runs, in seconds, and the result of the last.
double timed(int repeats, const std::function<QByteArray()>& work, QByteArray* result) {
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        *result = work();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

// Builds codeimage.c for one core into a flat binary; empty when the
// compiler is not installed or the build fails.
QByteArray crossImage(const QString& compiler, const QStringList& flags, const QTemporaryDir& dir,
                      const QString& variant = QString()) {
    const QString cc = QStandardPaths::findExecutable(compiler + QStringLiteral("-gcc"));
    const QString objcopy = QStandardPaths::findExecutable(compiler + QStringLiteral("-objcopy"));
    if (cc.isEmpty() || objcopy.isEmpty())
        return {};
    const QString elf = dir.filePath(compiler + variant + QStringLiteral(".elf"));
    const QString bin = dir.filePath(compiler + variant + QStringLiteral(".bin"));
    QProcess build;
    build.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    build.start(cc, flags + QStringList{"-O2", "-Wl,-e,tick",
                                        // Division helpers live in the chips' ROM; the image is never run.
                                        "-Wl,--unresolved-symbols=ignore-all", "-o", elf,
                                        QStringLiteral(CODEIMAGE_SOURCE), "-lgcc"});
    if (!build.waitForFinished(60000) || build.exitCode() != 0)
        return {};
    QProcess copy;
    copy.start(objcopy, {"-O", "binary", elf, bin});
    if (!copy.waitForFinished(60000) || copy.exitCode() != 0)
        return {};
    QFile file(bin);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void report(const char* title, const QByteArray& image, int repeats) {
    if (image.isEmpty()) {
        std::printf("%-34s (not built: compiler or C library missing)\n", title);
        return;
    }
    QByteArray z, d;
    const double zt = timed(
        repeats, [&] { return testsupport::zlibLevel9(image); }, &z);
    const double dt = timed(
        repeats,
        [&] {
            const romlink::Bytes out = romlink::flasher::compress(
                romlink::Bytes(image.constData(), static_cast<size_t>(image.size())));
            return QByteArray(out.data(), static_cast<int>(out.size()));
        },
        &d);
    const double mib = image.size() / 1048576.0;
    std::printf("%-34s %8d B: zlib-9 %8d B (%5.1f %%, %.3f s/MiB)  flasher %8d B (%5.1f %%, %.3f s/MiB)  "
                "%+.2f %% bytes%s\n",
                title, image.size(), z.size(), 100.0 * z.size() / image.size(), zt / mib, d.size(),
                100.0 * d.size() / image.size(), dt / mib, 100.0 * (d.size() - z.size()) / z.size(),
                inflatesTo(d, image) ? "" : "  INFLATE MISMATCH");
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? qMax(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    const QStringList freestanding{"-ffreestanding", "-nostdlib"};
    report("codeimage.c, ESP8266 (lx106)",
           crossImage(QStringLiteral("xtensa-lx106-elf"),
                      freestanding + QStringList{"-mtext-section-literals", "-mlongcalls"}, dir),
           repeats);
    const QStringList rv32{"-march=rv32imc", "-mabi=ilp32"};
    report("codeimage.c, ESP32-C3 (rv32imc)",
           crossImage(QStringLiteral("riscv64-unknown-elf"), rv32 + freestanding, dir), repeats);
    // With a C library linked in, where one is installed for the core.
    report("codeimage.c + C library, ESP32-C3",
           crossImage(QStringLiteral("riscv64-unknown-elf"),
                      rv32 + QStringList{"--specs=picolibc.specs", "-DWITH_LIBC"}, dir,
                      QStringLiteral("-libc")),
           repeats);
    QFile self(QCoreApplication::applicationFilePath());
    report("this program (x86-64 host code)", self.open(QIODevice::ReadOnly) ? self.readAll() : QByteArray(),
           repeats);
    report("synthetic firmware-like 1 MiB", bench::firmwareLikeImage(1 << 20), repeats);
    return 0;
}
