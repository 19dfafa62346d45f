#pragma once
// The flash and erase jobs of the window: thin callers of the link's flash
// road (romlink/flasher), which they drive and whose typed progress and
// notices they show as the window's texts. They touch no widget: status
// goes through a progress channel, failures are thrown (the job thread
// shows their text), so they run and are tested without a window. The
// firmware file and the download cache are the firmware units' work.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

#include "kestrovFlasher/base/channels.h"
#include "kestrovFlasher/firmware/firmwarefile.h"
#include "kestrovFlasher/net/http.h"
#include "romlink/ESPLoader.h"
#include "romlink/flasher/Flasher.h"

namespace flashjobs {

constexpr int JOB_BAUDRATE = romlink::flasher::FLASH_BAUD;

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

// The road's connection for flash work (romlink::flasher::connect), with
// the window's status texts. A port that cannot be opened or a chip that
// does not answer gives an AdvisedError. The fallbacks (the ROM road when
// the stub is missing or does not greet, 115200 when the raised rate
// fails) each leave a "WARNING: " console line and a status text.
romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& link, const PortOpener& openPort = {});

// One image through the road: compressed, or plain (the ESP8266 ROM
// loader's road, with its erase planned; returns the sector it could not
// keep, if any). Neither verifies.
void flashBlock(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                uint32_t address);
std::optional<uint32_t> flashPlain(const QByteArray& uncimage, const ProgressChannel& progress,
                                   romlink::ESPLoader& esp, uint32_t address);

// Compares the flash digest over the image's range with the image's own;
// FatalError "Verification failed at 0x... (size): ..." when they differ.
void verifyImage(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                 uint32_t address);

// "512 KiB", "1.5 MiB", "300 bytes": a byte count for messages.
QString sizeText(uint64_t bytes);

// The whole-flash erase through a ROM loader (the road's, in 1 MiB steps).
void eraseThroughRom(const ProgressChannel& progress, romlink::ESPLoader& esp);
// The longest the ROM erase of a flash of this size may take, in seconds.
double romEraseTimeout(uint64_t flashSize);

// The size of the board's flash when the connection knows it.
std::optional<uint64_t> boardFlashSize(romlink::ESPLoader& esp);

// Writes every image of the firmware through the road, with the console
// lines of an archive; returns the seconds the writing took and what the
// user must know (not verified, a sector lost) as sentences for the final
// status. With a known flash size, a firmware that ends past it is refused
// before the first write, as is an image built for another chip.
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
