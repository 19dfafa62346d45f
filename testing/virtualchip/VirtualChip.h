#pragma once
// A virtual ESP board on virtual time: the chip side of the ROM serial
// loader and of the flasher stub, the auto-reset circuit, the flash, and the
// decoder firmware it boots into. The host reaches it through hostPort(),
// an in-process serial port. See README.md in this folder.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Config.h"
#include "DebugMode.h"
#include "Flash.h"
#include "Registers.h"
#include "romlink/Clock.h"
#include "romlink/SerialPort.h"

namespace vchip {

class ChipCore;
class HostPort;

struct CommandRecord;
struct LineEvent;

class VirtualChip {
public:
    VirtualChip(Config config, romlink::ClockPtr clock);
    ~VirtualChip();
    VirtualChip(const VirtualChip&) = delete;
    VirtualChip& operator=(const VirtualChip&) = delete;

    // The host's end of the board's USB-serial link (one port, shared).
    std::shared_ptr<romlink::SerialPort> hostPort();

    // --- inspection ------------------------------------------------------
    Mode mode() const;
    Bytes flash() const;
    Bytes flash(uint32_t offset, uint32_t length) const;
    uint32_t flashSize() const;
    std::vector<ByteRange> eraseLog() const; // every erase, sector-aligned
    int uartBaud() const;                    // the chip's UART rate now
    bool dtr() const;                        // the host's line settings
    bool rts() const;
    bool enHigh() const; // what the reset circuit makes of them
    bool gpio0Low() const;
    std::vector<std::pair<double, std::pair<bool, bool>>> lineLog() const; // (time, (dtr, rts))
    int syncCount() const;                                                 // valid sync packets taken
    int commandCount() const; // request packets seen by ROM and stub
    int commandCount(uint8_t opcode) const;
    std::vector<uint8_t> opcodes() const;                 // opcodes in the order they came
    std::vector<Bytes> commandData(uint8_t opcode) const; // the data of each such request
    int bootCount() const;
    Bytes ram(uint32_t addr, uint32_t length) const; // unwritten RAM reads 0
    std::vector<SpiCommand> spiCommands() const;
    std::vector<RegisterWrite> registerWrites() const; // every WRITE_REG group, in order
    uint32_t flashStatus() const;                      // SPI flash status registers, 24 bits
    std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud() const; // (new, old) words
    std::optional<uint32_t> declaredFlashSize() const;                   // from SPI_SET_PARAMS
    Bytes firmwareInput() const; // what the firmware received since boot
    // Files the firmware's debug mode has stored (name -> content); they stay across reboots.
    std::map<std::string, Bytes> storedFiles() const;
    std::vector<std::string> consoleInput() const; // lines typed at the firmware's console
    // Why the chip went silent (Mode::Halted): a bus fault, an unknown ROM call...
    std::string haltReason() const;
    // Every restart the running stub caused (a watchdog, a reset call), in order.
    std::vector<std::string> restarts() const;

    // --- control ---------------------------------------------------------
    // Faults can be switched at any time.
    void setFaults(const Faults& faults);
    Faults faults() const;
    void setDebugFaults(const DebugFaults& faults);
    DebugFaults debugFaults() const;
    // The firmware prints this log line (when it runs); without lineEnd,
    // the text alone, as a line cut short.
    void printLine(const std::string& line, bool lineEnd = true);
    // Writes flash directly (preloading an image; no erase rule).
    void storeFlash(uint32_t offset, const Bytes& bytes);
    // Restarts the chip at once into `mode` (Rom or Firmware), as the reset
    // button with or without the boot button held.
    void reset(Mode mode);

private:
    std::unique_lock<std::mutex> locked() const { return std::unique_lock<std::mutex>(*mutex_); }

    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<ChipCore> core_;
    std::shared_ptr<HostPort> port_;
};

} // namespace vchip
