#pragma once
// Reading a firmware file before the board is touched: a zip archive of
// images named by their flash addresses, or one plain image at 0. The
// content decides, never the file name. Also the compression every image
// gets on its way to the board.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace firmwarefile {

// One entry of a firmware file: an image and where it goes, or an archive
// entry that is skipped.
struct Segment {
    QString name;  // archive entry name; empty for a plain image
    bool image = true;
    uint32_t address = 0;
    QByteArray data;
};

// A firmware file read and checked, its entries in the archive's directory
// order.
struct Firmware {
    bool archive = false;
    QList<Segment> entries;
};

// Largest image an archive entry may hold: four times the largest flash the
// supported modules carry (16 MiB), so no real image is refused, while a
// forged size in an archive's directory cannot take gigabytes of memory.
inline constexpr quint64 MAX_IMAGE_SIZE = 64ull << 20;

// Reads a firmware file: a zip archive (recognised by its central directory,
// whatever its name) gives one image per "0x<hex>" entry in directory order;
// any other file is one image at 0. Throws std::runtime_error when the file
// cannot be read or an "0x" entry is no hexadecimal address.
Firmware readFirmware(const QString& path);

// zlib stream at level 9.
QByteArray compressImage(const QByteArray& image);

}  // namespace firmwarefile
