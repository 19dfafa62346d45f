#pragma once
// How a virtual board is built: which chip, how big its flash is, how it
// behaves at reset, how long its flash operations take, and which faults it
// shows.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "romlink/SerialPort.h"

namespace vchip {

using romlink::Bytes;

// What the chip is running.
enum class Mode {
    Reset,    // EN held low, or released but the boot straps not latched yet
    Rom,      // the mask-ROM serial loader
    Stub,     // an uploaded program that speaks the flasher-stub protocol
    Firmware, // booted from flash: the decoder firmware
    Halted,   // jumped somewhere that is not a program it knows: silent
};

const char* modeName(Mode mode);

// The chip family the board carries.
enum class Flavour {
    Esp8266,      // 2 status bytes in ROM and stub, ROM erase quirk at flash begin
    Esp32,        // 4 status bytes in ROM, ROM offers compressed writes, MD5, baud change
    Esp32S2,      // as Esp32, plus a fifth begin word in ROM and its own USB port
    Esp32S3Beta2, // as Esp32, plus a fifth begin word in ROM
    Esp32C3,      // as Esp32S2 without the USB port
};

// ESP32 package versions (efuse word 3) as the chip names them.
namespace esp32pkg {
constexpr uint8_t D0WDQ6 = 0;
constexpr uint8_t D0WD = 1;
constexpr uint8_t D2WD = 2;
constexpr uint8_t U4WDH = 4;
constexpr uint8_t PICO_D4 = 5; // PICO-V3 at revision 3
constexpr uint8_t PICO_V3_02 = 6;
} // namespace esp32pkg

using Mac = std::array<uint8_t, 6>;

// Seconds the chip spends on flash work before it answers. Virtual time
// with a ManualClock, so realistic values cost nothing in tests.
struct Timing {
    double sectorErase = 0.002; // one 4 KiB sector
    double blockErase = 0;      // one 64 KiB block; 0: four sectors' time
    double chipErasePerMiB = 0; // the whole chip; 0: every sector's time
    double md5PerMiB = 0.05;
    double stubStart = 0.001;   // from MEM_END to the greeting
    double firmwareBoot = 0.05; // from boot to the first firmware line
    bool lineTime = true;       // bytes take their time on the line (10 bits a byte)
    // An uploaded program's instructions take their time at the chip's clock.
    bool cpuInstructionsTakeTime = true;
    // A watchdog the ROM's download loop kept quiet bites this long after
    // the stub starts unless the stub turns it off or feeds it.
    double watchdogPeriod = 3.2;

    // Typical figures of a common 4-16 MiB NOR flash's datasheet: sector
    // 45 ms, 64 KiB block 150 ms, chip 2.5 s a MiB.
    static Timing datasheet() {
        Timing t;
        t.sectorErase = 0.045;
        t.blockErase = 0.15;
        t.chipErasePerMiB = 2.5;
        return t;
    }
};

struct BlockRefusal {
    uint8_t opcode = 0; // ESP_MEM_DATA, ESP_FLASH_DATA, ESP_FLASH_DEFL_DATA, ...
    uint32_t seq = 0;
};

// Switches for the faults a broken or noisy board shows.
struct Faults {
    bool silent = false;                     // nothing the chip sends reaches the host
    Bytes garbageBeforeResponse;             // raw bytes sent (outside a frame) before every response
    std::optional<Bytes> greeting;           // the stub greets with this packet instead of "OHAI"
    std::optional<uint8_t> failOpcode;       // every answer to this opcode carries failure status
    uint8_t failError = 0x06;                // ... with this error code
    int extraResponses = 0;                  // before each response: this many stale sync responses
    bool echoRequests = false;               // every request comes back unchanged first (echoing adapter)
    std::optional<BlockRefusal> refuseBlock; // this one data block is refused
    bool spiNeverCompletes = false;          // the SPI controller's start bit never clears
    bool neverSyncs = false;                 // the ROM ignores sync packets
    bool keepsBaudAfterChange = false;       // a baud change is answered, but the UART stays at its rate
    // Writes into the 4 KiB sector holding this address are answered as done
    // but never reach the flash (a worn or write-protected sector).
    std::optional<uint32_t> dropWriteAt;
};

// What runs when the ROM jumps into an uploaded stub.
enum class StubRuns {
    // The uploaded machine code on the chip's modelled processor, mask ROM
    // and peripherals (ESP8266, ESP32-C3); other chips fall back to HostCore.
    Image,
    // Our stub's core built for the host, whatever was uploaded.
    HostCore,
};

// What the chip does after a software reset: the strapping pins are sampled
// only at a hardware reset, so it probably comes back in the loader; some
// write-ups say the ESP8266 boots from flash. Tests cover both.
enum class SoftwareReset { KeepsStraps, BootsFirmware };

struct Config {
    Flavour flavour = Flavour::Esp8266;
    uint32_t flashSize = 4u << 20;    // bytes, a power of two from 256 KiB
    uint8_t flashManufacturer = 0xEF; // JEDEC ID bytes; the capacity byte follows the size
    uint8_t flashMemoryType = 0x40;
    double crystalMHz = 26.0; // 26 or 40 on real boards; others draw a warning

    // Efuse words from the family's efuse base (ESP8266: 0x3FF00050, 4 words;
    // ESP32 family: 32 words from 0x3FF5A000, 0x3F41A000 (S2), 0x6001A000
    // (S3 beta 2), 0x60008800 (C3)). Empty means the flavour's default. The
    // family fixtures below fill them.
    std::vector<uint32_t> efuse;

    // ESP32-S2 only: the host talks to the chip's own USB port, not through
    // a USB-serial bridge. The ROM says so in its UART device word, and the
    // USB stack takes RAM blocks (and stub flash blocks) of at most 2 KB.
    bool nativeUsb = false;

    // Initial state at power-on. A board plugged in runs its firmware.
    Mode bootMode = Mode::Firmware;

    // Seconds from the release of EN until the chip latches GPIO0. A chip
    // that wants the longer reset timing latches late (see needingLongReset).
    double strapLatchDelay = 0.001;

    // Like some USB-serial drivers: an RTS change reaches the line only with
    // the next DTR write (which is why hosts write DTR again after RTS).
    bool rtsAppliedOnDtrWrite = false;

    bool secureDownloadMode = false; // ROM refuses register, RAM and read commands
    bool romRequiresSync = true;     // ROM ignores everything until a valid sync
    // Until its first sync the ROM measures the host's rate and follows it
    // (off: a host at another rate than 115200 gets garbage and no answer).
    bool romAutoBaud = false;

    StubRuns stubRuns = StubRuns::Image;
    // A later ROM revision: another word at 0x40001000 than the family's,
    // and (newer ROMs) the chip ID after the key purposes of the security
    // information (20 bytes: chip ID, API version).
    std::optional<uint32_t> detectMagic;
    std::optional<uint32_t> securityInfoChipId;
    SoftwareReset softwareReset = SoftwareReset::KeepsStraps;

    Timing timing;
    Faults faults;

    // Lines the decoder firmware prints when it boots (CR LF is added).
    std::vector<std::string> firmwareBootLines = {"", "Kestrov DCC decoder", "boot: flash ok",
                                                  "wifi: not configured", "ready"};

    // Any other register the host may read (address -> value).
    std::map<uint32_t, uint32_t> registers;

    static Config esp8266() { return Config(); }
    // One line per board: "an ESP32-D0WD-V3 revision 3 with 4 MB flash" is
    // Config::esp32(esp32pkg::D0WD, 3, 4u << 20).
    static Config esp32(uint8_t package = esp32pkg::D0WD, int revision = 3, uint32_t flashSize = 4u << 20,
                        bool singleCore = false);
    // Package 0 "ESP32-S2", 1 "ESP32-S2FH16", 2 "ESP32-S2FH32".
    static Config esp32s2(uint8_t package = 0, bool nativeUsb = false, uint32_t flashSize = 4u << 20);
    static Config esp32s3beta2(uint32_t flashSize = 4u << 20);
    static Config esp32c3(uint8_t package = 0, uint32_t flashSize = 4u << 20);
    // A chip that enters its loader only when GPIO0 stays low well after EN
    // is released, which only the longer reset timing gives.
    static Config needingLongReset();
};

// Efuse words of an ESP8266 whose station MAC is 18:FE:34:mac3:mac4:mac5 (or,
// with an OUI of AC:D0:74, `secondOui`); `esp8285` sets the embedded-flash bit.
std::vector<uint32_t> esp8266Efuse(uint8_t mac3, uint8_t mac4, uint8_t mac5, bool secondOui = false,
                                   bool esp8285 = false);

// Puts the station MAC into the efuse words of an ESP32-family config.
void setMac(Config& config, const Mac& mac);
// Sets the package version of an ESP32, ESP32-S2 or ESP32-C3 config.
void setPackage(Config& config, uint8_t package);
// The default MAC of the ESP32-family fixtures.
constexpr Mac kFixtureMac = {0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56};

} // namespace vchip
