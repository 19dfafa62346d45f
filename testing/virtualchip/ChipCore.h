#pragma once
// The board behind the virtual port: reset circuit and boot straps, the
// UART and its transmit queue on virtual time, and the parts the programs
// running on the chip use (flash, registers, RAM). Not thread-safe: the
// VirtualChip facade and its port lock around every call.
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChipProfile.h"
#include "Config.h"
#include "Firmware.h"
#include "Flash.h"
#include "Registers.h"
#include "Wire.h"
#include "romlink/Clock.h"

namespace vchip {

class Loader;
class RunningProgram;

struct CommandRecord {
    uint8_t opcode = 0;
    Bytes data;
    Mode mode = Mode::Rom;
};

struct LineEvent {
    double time = 0;
    bool dtr = false;
    bool rts = false;
};

constexpr int kRomBaud = 115200;
constexpr int kBootMessageBaud = 74880;

class ChipCore {
public:
    ChipCore(Config config, romlink::ClockPtr clock);
    ~ChipCore();

    // --- host side -------------------------------------------------------
    double now() { return clock_->now(); }
    romlink::Clock& clock() { return *clock_; }
    // Bytes from the host at the host's baud rate.
    void hostWrite(const Bytes& bytes, int hostBaud);
    // What has reached the host's receiver by now, as a receiver at hostBaud reads it.
    Bytes deliver(int hostBaud);
    // When something next happens on its own (a byte arrives, the chip boots).
    std::optional<double> nextEventTime() const;
    void setLines(bool dtr, bool rts);
    // Runs what is due up to time t.
    void advanceTo(double t);

    // --- chip side -------------------------------------------------------
    void sendRaw(const Bytes& bytes, int baud);
    void sendPacket(const Bytes& payload) { sendRaw(slipEncode(payload), uartBaud_); }
    // The chip works this long before it sends anything further.
    void spend(double seconds) { cursor_ += seconds; }
    // What the chip does next starts no earlier than now (a spontaneous event).
    void catchUp() { cursor_ = std::max(cursor_, now()); }
    // Where the chip's own work has got to (at or after now).
    double chipTime() const { return cursor_; }
    // The running program restarted the chip (a watchdog, a reset call): why.
    void noteRestart(const std::string& why) { restarts_.push_back(why); }
    const std::vector<std::string>& restarts() const { return restarts_; }
    // Starts `mode` once what was sent so far is out: through a chip reset
    // (boot message first), or by jumping straight into it.
    void scheduleReboot(Mode mode, bool throughReset);
    // Starts the chip now in `mode`, as after a reset with the straps set so.
    void bootNow(Mode mode);
    void setMode(Mode mode) { mode_ = mode; }
    // The chip stops answering (a bus fault, a jump into nothing); the
    // reason is kept for the tests' messages.
    void halt(const std::string& why) {
        mode_ = Mode::Halted;
        haltReason_ = why;
    }
    const std::string& haltReason() const { return haltReason_; }
    void setUartBaud(int baud) { uartBaud_ = baud; }
    void recordCommand(uint8_t opcode, const Bytes& data) { commands_.push_back({opcode, data, mode_}); }
    void countSync() { ++syncs_; }

    Mode mode() const { return mode_; }
    int uartBaud() const { return uartBaud_; }
    const Config& config() const { return config_; }
    Config& mutableConfig() { return config_; }
    const ChipProfile& profile() const { return profile_; }
    FlashMemory& flash() { return flash_; }
    SpiFlashChip& flashChip() { return flashChip_; }
    Registers& registers() { return registers_; }
    std::map<uint32_t, char>& ram() { return ram_; }
    DecoderFirmware& firmware() { return firmware_; }
    Loader& loader() { return *loader_; }
    // The uploaded stub starts: on a chip whose processor the board models,
    // the uploaded machine code itself runs (from `entry`); elsewhere our
    // stub's host-built core takes the wire.
    void startStub(std::vector<AddressRange> resident, uint32_t entry);
    const RunningProgram* stubPhase() const { return stub_.get(); }
    // Block limits of the link in use: the chip's own USB port takes at most
    // 2 KB per RAM block and per stub flash block.
    uint32_t ramBlockMax() const {
        return config_.nativeUsb ? std::min(kUsbBlockMax, profile_.ramBlockMax) : profile_.ramBlockMax;
    }
    uint32_t stubFlashBlockMax() const {
        return config_.nativeUsb ? std::min(kUsbBlockMax, profile_.stubFlashBlockMax)
                                 : profile_.stubFlashBlockMax;
    }

    // --- inspection ------------------------------------------------------
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    bool enHigh() const { return !(rts_ && !dtr_); }
    bool gpio0Low() const { return dtr_ && !rts_; }
    const std::vector<LineEvent>& lineLog() const { return lineLog_; }
    const std::vector<CommandRecord>& commands() const { return commands_; }
    int syncCount() const { return syncs_; }
    int bootCount() const { return boots_; }

private:
    struct TxChunk {
        Bytes bytes;
        int baud;
        double readyAt;
    };
    struct PendingBoot {
        double at;
        std::optional<Mode> forced; // none: latch GPIO0
        bool throughReset = true;
    };

    void boot(Mode mode, bool throughReset = true);
    void dropUnsentAfter(double t);

    Config config_;
    romlink::ClockPtr clock_;
    const ChipProfile& profile_;
    FlashMemory flash_;
    SpiFlashChip flashChip_;
    Registers registers_;
    std::map<uint32_t, char> ram_;
    DecoderFirmware firmware_;
    std::unique_ptr<Loader> loader_;
    std::unique_ptr<RunningProgram> stub_;
    SlipDecoder slip_;

    Mode mode_ = Mode::Reset;
    int uartBaud_ = kRomBaud;
    bool dtr_ = false;
    bool rts_ = false;
    std::optional<PendingBoot> pendingBoot_;
    std::deque<TxChunk> tx_;
    double txEnd_ = 0;
    double cursor_ = 0;

    std::vector<LineEvent> lineLog_;
    std::vector<CommandRecord> commands_;
    int syncs_ = 0;
    int boots_ = 0;
    std::string haltReason_;
    std::vector<std::string> restarts_;
};

} // namespace vchip
