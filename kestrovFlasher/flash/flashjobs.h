#pragma once
// The bodies of the flash and erase jobs. They touch no widget: status goes
// through a progress channel, failures are thrown (the job thread shows
// their text), so they run and are tested without a window. They only
// drive the bootloader link; the firmware file and the download cache are
// the firmware units' work.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

#include "kestrovFlasher/base/channels.h"
#include "kestrovFlasher/firmware/firmwarefile.h"
#include "kestrovFlasher/net/http.h"
#include "romlink/ESPLoader.h"

namespace flashjobs {

constexpr int JOB_BAUDRATE = 460800;
constexpr double BLOCK_TIMEOUT = 3.0;
// How long the first request after the baud change may take to come back.
constexpr double BAUD_CHECK_TIMEOUT = 1.0;

// A failure turned into advice for the user (what went wrong, what to do).
class AdvisedError : public std::runtime_error {
public:
    explicit AdvisedError(const QString& advice);
};

// Everything a job needs from the window, built on the GUI thread before the
// job starts, so the job never reads window state from its own thread.
// Opens the board's serial port by its path (empty: the link's own ports,
// romlink::openPort); tests hand in a virtual board this way.
using PortOpener = std::function<romlink::SerialPortPtr(const QString& device)>;

struct JobContext {
    QString cacheDir;          // the per-run download cache
    net::HttpSettings http;    // for https:// sources
    romlink::LinkContext link; // clock, stubs, console of the link
    int baudrate = JOB_BAUDRATE;
    PortOpener openPort;
};

// Resets the board into its ROM loader, detects the chip, starts the stub and
// raises the baud rate. Returns the stub connection. A port that cannot be
// opened or a chip that does not answer gives an AdvisedError. A link that
// fails at the raised rate is connected once more and stays at 115200, with
// a "WARNING: " console line. When the build has no stub for the chip, or
// the stub does not greet in time, the board is reset into its ROM loader
// again and that connection is returned instead, after a "WARNING: " console
// line and a status text that say so; an ESP32-family ROM then takes the
// baud rate too, an ESP8266 ROM stays at 115200.
romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& link, const PortOpener& openPort = {});

// Compresses one image (zlib, level 9) and writes it block by block.
void flashBlock(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                uint32_t address);

// Unconfirmed on a real ESP8266 (to be checked with a board): the plain
// write below relies on what the virtual board models of the ROM loader's
// erase at a flash begin - from the sector that holds the offset, the
// sectors up to the next 64 KiB boundary (at most as many as asked for) and
// then the asked-for count again - and on the ROM taking an erase-size word
// smaller than its block count covers, and a begin left without blocks that
// the next begin replaces.
//
// A plain (uncompressed) write through a loader without compressed writes
// (the ESP8266 ROM). The ROM's erase cannot cover every sector count
// exactly; where it would erase one sector more, a first begin erases the
// image's last two sectors so the image's own begin can stop one sector
// short. Only an image within one sector cannot be erased alone: the next
// sector is erased with it. Returns that sector's address when its content
// is lost (no image at `nextImage` rewrites it), else nothing.
std::optional<uint32_t> flashPlain(const QByteArray& uncimage, const ProgressChannel& progress,
                                   romlink::ESPLoader& esp, uint32_t address,
                                   std::optional<uint32_t> nextImage = std::nullopt);

// Compares the flash digest over the image's range with the image's own;
// FatalError "Verification failed at 0x... (size): ..." when they differ.
void verifyImage(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                 uint32_t address);

// Whether this connection can verify a write (the flash digest): every stub
// and the ESP32-family ROM loaders.
bool canVerify(const romlink::ESPLoader& esp);

// "512 KiB", "1.5 MiB", "300 bytes": a byte count for messages.
QString sizeText(uint64_t bytes);

// The whole-flash erase through a ROM loader: flash begins over the detected
// flash size in 1 MiB steps, each with its own time-out, so the wait grows
// with the flash and the progress moves while it runs.
constexpr uint32_t ROM_ERASE_STEP = 0x100000;
void eraseThroughRom(const ProgressChannel& progress, romlink::ESPLoader& esp);
// The longest the ROM erase of a flash of this size may take, in seconds.
double romEraseTimeout(uint64_t flashSize);

// The size of the board's flash when the connection knows it: from the
// capacity byte of the flash's JEDEC ID. Nothing when the flash does not say
// (an unknown capacity code, a controller that does not answer); images are
// then held to the largest flash only.
std::optional<uint64_t> boardFlashSize(romlink::ESPLoader& esp);

// Writes every image of the firmware in order, one at a time, with the
// console lines of an archive; returns the seconds the writing took. With a
// known flash size, a firmware that ends past it is refused before the first
// write.
// Every image is verified by the flash digest where the connection offers
// one. Through the ESP8266 ROM loader the images go in ascending address
// order (a sector erased past one image is then rewritten by the next), and
// what the user must know (not verified, a sector lost) comes back as
// sentences for the final status; a lost sector is also a "WARNING: " line.
using ConsoleLine = std::function<void(const QString& line)>;
struct Written {
    double seconds = 0;
    QStringList notes;
};
Written writeFirmware(const firmwarefile::Firmware& firmware, std::optional<uint64_t> flashSize,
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

} // namespace flashjobs
