// Bytes on the wire for the same images from the window's flash job and from
// the romlink program, each against the virtual board program, next to
// zlib's level 9 on the same data. Both front ends compress through the
// flash road, so their sizes must be equal; the road's ratio to zlib-9 on
// real code is the figure to watch. Not a test: it prints numbers.
//
//   bench_front_ends [FILE ...]   (default: the build's stub images, which
//                                  are chip code, and this program itself)
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

#include "VirtualBoardProcess.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "romlink/stubs/BuiltinStubs.h"
#include "support/ZipFixture.h"
#include "support/ZlibReference.h"

namespace {

struct Input {
    QString name;
    QByteArray data;
};

// The compressed size the link reports ("Compressed N bytes to M..."), or -1.
long long compressedSize(const QString& text) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Compressed \\d+ bytes to (\\d+)")).match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

long long throughWindow(const QString& image, const QTemporaryDir& dir) {
    // An archive puts the image where the program writes it.
    QFile in(image);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    const QString path = dir.filePath(QStringLiteral("image.zip"));
    testsupport::writeZip(path, {{QStringLiteral("0x10000"), in.readAll()}});
    testsupport::VirtualBoardProcess board({"--flash-size", "16M"});
    flashjobs::JobContext context;
    QTemporaryDir cache;
    context.cacheDir = cache.path();
    QString console;
    context.link.console = [&console](const std::string& text) { console += QString::fromStdString(text); };
    try {
        flashjobs::flash_board([](const QString&, int) {}, board.url(), path, context);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window: %s\n", e.what());
        return -1;
    }
    return compressedSize(console);
}

long long throughProgram(const QString& path) {
    testsupport::VirtualBoardProcess board({"--flash-size", "16M"});
    QProcess romlink;
    romlink.start(QCoreApplication::applicationDirPath() + QStringLiteral("/romlink"),
                  {"-p", board.url(), "--after", "no_reset", "write-flash", "0x10000", path});
    if (!romlink.waitForFinished(600000) || romlink.exitCode() != 0) {
        std::fprintf(stderr, "romlink: %s\n", romlink.readAllStandardError().constData());
        return -1;
    }
    return compressedSize(QString::fromUtf8(romlink.readAllStandardOutput()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<Input> inputs;
    QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        for (const char* chip : {"ESP8266", "ESP32-C3"})
            if (const romlink::StubImagePtr stub = romlink::builtinStubs()(chip); stub && stub->text)
                inputs << Input{QStringLiteral("%1 stub code").arg(chip),
                                QByteArray(stub->text->data(), static_cast<int>(stub->text->size()))};
        files << app.applicationFilePath();
    }
    for (const QString& f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            inputs << Input{f.section('/', -1), file.readAll()};
    }
    QTemporaryDir dir;
    std::printf("%-28s %10s %10s %10s %10s %7s %s\n", "image", "bytes", "zlib-9", "window", "romlink",
                "ratio", "equal");
    for (const Input& in : inputs) {
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        out.write(in.data);
        out.close();
        const long long zlib = testsupport::zlibLevel9(in.data).size();
        const long long window = throughWindow(path, dir), program = throughProgram(path);
        std::printf("%-28s %10d %10lld %10lld %10lld %7.3f %s\n", qPrintable(in.name), in.data.size(), zlib,
                    window, program, zlib > 0 ? double(window) / zlib : 0.0,
                    window == program && window > 0 ? "yes" : "NO");
    }
    return 0;
}
