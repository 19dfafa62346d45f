#pragma once
// The bodies of the flash and erase jobs. They touch no widget: status goes
// through a progress channel, failures are thrown (the job thread shows
// their text), so they run and are tested without a window. They only
// drive the bootloader link; the firmware file and the download cache are
// the firmware units' work.
#include <QString>
#include <functional>
#include <optional>

#include "kestrovFlasher/base/channels.h"
#include "kestrovFlasher/firmware/firmwarefile.h"
#include "kestrovFlasher/net/http.h"
#include "romlink/ESPLoader.h"

namespace flashjobs {

constexpr int JOB_BAUDRATE = 460800;
constexpr double BLOCK_TIMEOUT = 3.0;

// Everything a job needs from the window, built on the GUI thread before the
// job starts, so the job never reads window state from its own thread.
// Opens the board's serial port by its path (empty: the link's own ports,
// romlink::openPort); tests hand in a virtual board this way.
using PortOpener = std::function<romlink::SerialPortPtr(const QString& device)>;

struct JobContext {
    QString cacheDir;            // the per-run download cache
    net::HttpSettings http;      // for https:// sources
    romlink::LinkContext link;   // clock, stubs, console of the link
    int baudrate = JOB_BAUDRATE;
    PortOpener openPort;
};

// Resets the board into its ROM loader, detects the chip, starts the stub and
// raises the baud rate. Returns the stub connection.
romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& link, const PortOpener& openPort = {});

// Compresses one image (zlib, level 9) and writes it block by block.
void flashBlock(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                uint32_t address);

// The size of the board's flash when the connection knows it: from the
// capacity byte of the flash's JEDEC ID. Nothing when the flash does not say
// (an unknown capacity code, a controller that does not answer); images are
// then held to the largest flash only.
std::optional<uint64_t> boardFlashSize(romlink::ESPLoader& esp);

// Writes every image of the firmware in order, one at a time, with the
// console lines of an archive; returns the seconds the writing took. With a
// known flash size, a firmware that ends past it is refused before the first
// write.
using ConsoleLine = std::function<void(const QString& line)>;
double writeFirmware(const firmwarefile::Firmware& firmware, std::optional<uint64_t> flashSize,
                     const ProgressChannel& progress, romlink::ESPLoader& esp, romlink::Clock& clock,
                     const ConsoleLine& console);

// The flash job: download (https:// sources, through the cache), check the
// whole file, connect, write every image, reboot into the new firmware. A
// refused file ends the job before the board is touched. Errors that carry
// no sentence of their own (out of memory, internal faults) end it with one
// that says what failed.
void flash_board(const ProgressChannel& progress, const QString& device, const QString& source,
                 const JobContext& context);

// The erase job: connect and erase the whole flash. The chip stays in the stub.
void erase_board(const ProgressChannel& progress, const QString& device, const JobContext& context);

}  // namespace flashjobs
