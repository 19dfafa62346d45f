#pragma once
// Reading a firmware file before the board is touched: a zip archive of
// images named by their flash addresses, or one plain image at 0. The
// content decides, never the file name. Also the compression every image
// gets on its way to the board.
//
// A file is checked whole before anything is written: its directory (names,
// sizes, ranges) and one read pass over every image that keeps no data but
// makes the archive's checksums count. Only then are the images read again,
// one at a time, for writing, so memory stays near the largest single image.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace firmwarefile {

// No image, and nothing an image covers, lies beyond the largest flash of
// the supported chips.
constexpr uint64_t LARGEST_FLASH = 16u << 20;

// A firmware file that is not written, and why: the message names the file
// or the entry and the reason.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of a firmware file: an image and where it goes, or an archive
// entry that is skipped.
struct Segment {
    QString name; // archive entry name; empty for a plain image
    bool image = true;
    uint32_t address = 0;
    uint64_t size = 0;  // the bytes the image writes (checked against its data)
    uint64_t index = 0; // position in the archive's directory
};

// A firmware file read and checked, its entries in the archive's directory
// order. It keeps the file open, so what is written is what was checked.
class Firmware {
public:
    // How texts name the file: the source the user chose.
    const QString& name() const { return name_; }
    bool isArchive() const { return archive_; }
    const QList<Segment>& entries() const { return entries_; }

    // Refuses (Refusal) when an image ends past a flash of flashSize bytes.
    void checkFits(uint64_t flashSize) const;

    // One image's bytes, exactly its size, read to the end of its data so the
    // archive's checksum is verified. Throws Refusal when the data disagrees
    // with what was checked, std::runtime_error when it cannot be read.
    QByteArray readImage(const Segment& segment) const;

private:
    friend Firmware readFirmware(const QString& path, const QString& shownName);
    struct Source;

    QString name_;
    bool archive_ = false;
    QList<Segment> entries_;
    std::shared_ptr<Source> source_;
};

// Reads and checks a firmware file: a zip archive (recognised by its valid
// central directory, whatever its name) gives one image per "0x<hex>" entry
// in directory order; any other file is one image at 0. A file that starts
// like an archive but does not open as one is refused as damaged, never taken
// for a plain image. Refused (Refusal): an entry name that is no hexadecimal
// address, an empty image, an image larger than the largest flash or ending
// past it, overlapping images, an entry whose data disagrees with its size
// or checksum. std::runtime_error when the file cannot be opened or read.
// shownName names the file in texts (default: the path).
Firmware readFirmware(const QString& path, const QString& shownName = QString());

} // namespace firmwarefile
