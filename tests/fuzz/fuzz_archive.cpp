// A firmware file as the user picks it or the download brings it: a zip
// archive of images or one plain image. Goes through the public entry point
// (a file path), so the target keeps working whatever the reader does inside.
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <stdexcept>

#include "kestrovFlasher/firmware/firmwarefile.h"

namespace {

// One file per fuzzing process, rewritten for every input.
const QString& inputPath() {
    static const QString path =
        QDir::tempPath() + QStringLiteral("/kestrov-fuzz-archive-%1.bin").arg(QString::number(getpid()));
    return path;
}

struct RemoveAtExit {
    ~RemoveAtExit() { QFile::remove(inputPath()); }
} removeAtExit;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    {
        QFile file(inputPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            __builtin_trap(); // the fuzz machine itself is broken
    }
    try {
        const firmwarefile::Firmware firmware = firmwarefile::readFirmware(inputPath());
        for (const firmwarefile::Segment& segment : firmware.entries()) {
            if (!segment.image)
                continue;
            const QByteArray image = firmware.readImage(segment);
            if (uint64_t(image.size()) != segment.size)
                __builtin_trap();
            // A plain file is one image holding exactly the input.
            if (!firmware.isArchive() &&
                image != QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)))
                __builtin_trap();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
