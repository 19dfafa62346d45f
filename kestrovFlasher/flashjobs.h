#pragma once
// The bodies of the flash and erase jobs. They touch no widget: status goes
// through a progress callback, failures are thrown (the job thread shows
// their text), so they run and are tested without a window.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "romlink/ESPLoader.h"

namespace flashjobs {

using Progress = std::function<void(const QString& text, int percent)>;
// Turns an https:// source into a local file (the download cache).
using Download = std::function<QString(const Progress& progress, const QString& uri)>;

constexpr int JOB_BAUDRATE = 460800;
constexpr double BLOCK_TIMEOUT = 3.0;

// One entry of a firmware file: an image and where it goes, or an archive
// entry that is skipped.
struct Segment {
    QString name;  // archive entry name; empty for a plain image
    bool image = true;
    uint32_t address = 0;
    QByteArray data;
};

// A firmware file read and checked before the board is touched, its entries
// in the archive's directory order.
struct Firmware {
    bool archive = false;
    QList<Segment> entries;
};

// Reads a firmware file: a zip archive (recognised by its central directory,
// whatever its name) gives one image per "0x<hex>" entry in directory order;
// any other file is one image at 0. Throws std::runtime_error when the file
// cannot be read or an "0x" entry is no hexadecimal address.
Firmware readFirmware(const QString& path);

// Resets the board into its ROM loader, detects the chip, starts the stub and
// raises the baud rate. Returns the stub connection.
romlink::LoaderPtr espconnect(const Progress& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& link);

// Compresses one image (zlib, level 9) and writes it block by block.
void flashBlock(const QByteArray& uncimage, const Progress& progress, romlink::ESPLoader& esp, uint32_t address);

// Writes every image of the firmware in order, with the console lines of an
// archive; returns the seconds the writing took.
using ConsoleLine = std::function<void(const QString& line)>;
double writeFirmware(const Firmware& firmware, const Progress& progress, romlink::ESPLoader& esp,
                     romlink::Clock& clock, const ConsoleLine& console);

// The flash job: download (https:// sources), check the file, connect, write
// every image, reboot into the new firmware.
void flash_board(const Progress& progress, const QString& device, QString binary_uri, const Download& download,
                 const romlink::LinkContext& link, int baudrate = JOB_BAUDRATE);

// The erase job: connect and erase the whole flash. The chip stays in the stub.
void erase_board(const Progress& progress, const QString& device, const romlink::LinkContext& link,
                 int baudrate = JOB_BAUDRATE);

// zlib stream at level 9.
QByteArray compressImage(const QByteArray& image);

}  // namespace flashjobs
