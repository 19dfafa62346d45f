#pragma once
// The flash road: what every front end does with a board's flash, in one
// place. Connecting (reset, sync, detection, the flasher stub with the ROM
// loader as fallback, the raised baud rate with 115200 as fallback),
// planning what is written (it fits the flash, nothing overlaps, whole
// sectors, the right image for the chip, the boot header's flash
// parameters), writing compressed or plain with bounded block waits,
// verifying by digest, erasing, reading back and leaving the board.
//
// Front ends (the window's jobs, the romlink program) render what happens
// from typed progress and notices (Listener); nothing here prints or
// matches text. Like the rest of the link it is Qt-free and belongs to the
// thread that calls it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "romlink/ESPLoader.h"
#include "romlink/image/ForChip.h"

namespace romlink::flasher {

constexpr int FLASH_BAUD = 460800;
// The base wait for a write block's answer; the link lengthens it by the
// flash work the block stands for (a compressed block may cover much more).
constexpr double BLOCK_TIMEOUT = 3.0;
// How long the first request after a baud change may take to come back.
constexpr double BAUD_CHECK_TIMEOUT = 1.0;
constexpr uint32_t SECTOR = 0x1000;
// The whole-flash erase through a ROM loader goes in steps of this size,
// each with its own bounded wait.
constexpr uint32_t ROM_ERASE_STEP = 0x100000;

// ---- what a front end is told ---------------------------------------------

enum class Stage { Writing, Verifying, Erasing, Reading };

struct Progress {
    Stage stage = Stage::Writing;
    uint32_t address = 0; // where the current block starts
    uint64_t done = 0;    // bytes of this image, region or read done
    uint64_t total = 0;
    // Writing: the block just sent and the blocks in all (of the compressed
    // stream, where compressed).
    uint32_t block = 0;
    uint32_t blocks = 0;
};

enum class NoticeKind {
    // The port drives no DTR/RTS: the board must be put into download mode
    // by hand (BOOT held while RESET is pressed).
    ResetByHand,
    // Chip detected; text: its description.
    Connected,
    // text: chip name. The build has no stub for it; the ROM road follows.
    NoStubInBuild,
    // text: why. The stub did not greet; the ROM road follows.
    StubDidNotStart,
    // baud: the rate that failed, other: the rate now used; text: why.
    BaudFailed,
    // baud: the rate asked for. The ESP8266 ROM loader stays at 115200.
    RomKeepsBaud,
    // address: the boot image's; text: "mode dio, size 4MB, frequency 40m".
    HeaderPatched,
    // The ESP8266 ROM loader also erased the sector at `address` after the
    // image at `other`, and no later image rewrites it.
    SectorLost,
    // address, size, text (its name), other (its index in the caller's list):
    // an image is about to be written.
    ImageStarted,
    // address, size, seconds: one image written (size uncompressed).
    ImageWritten,
    // address, size.
    ImageVerified,
    // Nothing was verified: the loader computes no flash digest.
    NotVerified,
    // The whole flash is being erased (may take long); size when known.
    ChipEraseStarted,
    // address, size, seconds.
    Erased,
    // The end: the board was reset into its firmware.
    ResetDone,
    // The end: the port cannot reset the board; the user must.
    PressReset,
    // The end: the loader was asked to restart (soft reset).
    SoftResetDone,
    // The end: the chip stays in its loader (text "stub" or "rom").
    Stayed,
};

struct Notice {
    NoticeKind kind;
    uint32_t address = 0;
    uint32_t other = 0;
    uint64_t size = 0;
    int baud = 0;
    double seconds = 0;
    std::string text;

    static Notice of(NoticeKind kind, uint32_t address = 0, uint32_t other = 0, uint64_t size = 0,
                     int baud = 0, double seconds = 0, std::string text = {}) {
        return Notice{kind, address, other, size, baud, seconds, std::move(text)};
    }
};

class Listener {
public:
    virtual ~Listener() = default;
    virtual void progress(const Progress&) {}
    virtual void notice(const Notice&) {}
};

// ---- refusals ------------------------------------------------------------

enum class RefusalKind {
    PastFlashEnd,   // image `index` ends at `end`, past `flash_size`
    Overlap,        // images `index` and `other` overlap
    Unaligned,      // image `index` starts inside a sector
    Empty,          // image `index` has no bytes
    WrongImage,     // image `index` failed the image check (`check`)
    BadFlashParam,  // text: the option and the names the chip knows
    RegionPastEnd,  // erase or read of [address, end) past `flash_size`
    RegionUnaligned // erase of a range that is not whole sectors
};

// A plan that cannot be carried out; nothing was written when it is thrown.
class Refused : public FatalError {
public:
    Refused(RefusalKind kind, const std::string& what);
    // A refusal with its details filled in by `fill`.
    static Refused with(RefusalKind kind, const std::string& what, const std::function<void(Refused&)>& fill);
    RefusalKind kind;
    std::size_t index = 0;
    std::size_t other = 0;
    uint64_t address = 0;
    uint64_t end = 0;
    uint64_t flash_size = 0;
    image::ImageVerdict check;
};

// The flash does not hold what was written at [address, address + size).
class VerifyFailed : public FatalError {
public:
    VerifyFailed(const std::string& what, uint32_t address, uint64_t size);
    uint32_t address;
    uint64_t size;
};

// ---- connecting ------------------------------------------------------------

struct ConnectOptions {
    std::string before = "default_reset"; // or no_reset, no_reset_no_sync
    int baud = FLASH_BAUD;
    bool use_stub = true;
    // "auto", or a chip name or key ("ESP32-C3", "esp32c3"): that class is
    // used without detection.
    std::string chip = "auto";
    int attempts = ESPLoader::DEFAULT_CONNECT_ATTEMPTS;
    bool trace = false;
};

// Opens the board's port afresh (a fallback reconnects through it).
using PortOpener = std::function<SerialPortPtr()>;

// Resets the board into its ROM loader and connects at 115200 (or the
// asked-for rate when lower): detection, or the named class. Tells
// Connected (and ResetByHand where the port cannot reset the board).
LoaderPtr open_loader(const PortOpener& open, const ConnectOptions& options, LinkContext link,
                      Listener& listener);

// Makes a connection ready for flash work: the stub when wanted and
// present (when it does not greet, the board is reset into its ROM loader
// again on the same port), the asked-for baud rate (when the link fails at
// it, the board is connected again at 115200 and stays there) and, on the
// ROM road, the attached flash with its detected size.
LoaderPtr prepare_for_flash(LoaderPtr rom, const PortOpener& open, const ConnectOptions& options,
                            Listener& listener);

// Both of the above.
LoaderPtr connect(const PortOpener& open, const ConnectOptions& options, LinkContext link,
                  Listener& listener);

// ---- planning and writing -------------------------------------------------

// One piece of data for the flash. `read` gives its bytes (read again
// where needed, so a front end may keep only one image in memory).
struct Image {
    uint32_t address = 0;
    uint64_t size = 0;
    std::string name; // for messages: a file name or archive entry
    std::function<Bytes()> read;

    static Image of(uint32_t address, std::string name, Bytes data);
};

// Flash parameter names for the boot image's header: "keep" leaves what
// the image has; size also "detect" (from the flash's JEDEC ID).
struct FlashParamNames {
    std::string mode = "keep";
    std::string size = "keep";
    std::string freq = "keep";
    bool any() const { return mode != "keep" || size != "keep" || freq != "keep"; }
};

struct WriteOptions {
    FlashParamNames params;
    bool compress = true; // where the loader can
    bool verify = true;   // where the loader can
    bool erase_all = false;
    // Writes images the image check refuses (the user knows better).
    bool force = false;
};

struct WriteReport {
    double seconds = 0;
    bool verified = false;
    std::vector<uint32_t> lost_sectors;
    uint64_t wire_bytes = 0; // data bytes sent in write blocks
};

// The board's flash size, from the connection (set parameters or the
// flash's JEDEC capacity code); nothing when the flash does not say.
std::optional<uint64_t> board_flash_size(ESPLoader& esp);
// The largest flash the chip family takes.
uint64_t largest_flash(const ESPLoader& esp);

// Everything refused before the board is written (Refused): an empty
// image, an address inside a sector, overlaps, an end past the board's
// flash (or the family's largest when unknown), a flash parameter the chip
// does not know, and - unless force - an image built for another chip or
// damaged inside.
void check_plan(ESPLoader& esp, const std::vector<Image>& images, const WriteOptions& options);

// check_plan, then writes every image and verifies it. Through the ESP8266
// ROM loader the images go in ascending address order and its erase is
// planned so that it keeps the sector after an image where it can.
WriteReport write_images(ESPLoader& esp, const std::vector<Image>& images, const WriteOptions& options,
                         Listener& listener);

// Whether the flash holds the images (digest, or read back through a ROM
// loader that has no digest); FatalError "Verification failed ..." else.
void verify_images(ESPLoader& esp, const std::vector<Image>& images, Listener& listener);

// ---- erasing and reading ----------------------------------------------------

// The whole flash: the stub's chip erase, or flash begins in 1 MiB steps
// through a ROM loader (which needs the flash size).
void erase_chip(ESPLoader& esp, Listener& listener);
// Whole sectors within the flash.
void erase_region(ESPLoader& esp, uint32_t address, uint32_t size, Listener& listener);
// Within the flash.
Bytes read_flash(ESPLoader& esp, uint32_t address, uint32_t size, Listener& listener);

// ---- the end ----------------------------------------------------------------

enum class After { HardReset, SoftReset, NoReset, NoResetStub };
// "hard_reset", "soft_reset", "no_reset", "no_reset_stub"; nothing else.
std::optional<After> after_from_name(const std::string& name);
// Leaves the board as asked: ResetDone or PressReset, SoftResetDone, Stayed.
void finish(ESPLoader& esp, After after, Listener& listener);

// ---- stubs ----------------------------------------------------------------

// A flasher stub from its ELF file: the code sections become its text, the
// others its data (each kind in address order, close together).
// FatalError for a file that is no such stub.
StubImagePtr stub_from_elf(const Bytes& elf);

// ---- compression --------------------------------------------------------------

// One zlib stream of the data at libdeflate's highest level: a few per cent
// fewer bytes on the line than zlib's level 9.
Bytes compress(const Bytes& data);

} // namespace romlink::flasher
