#pragma once
// A chip as an uploaded program meets it: its processor core running the
// machine code, the memory map (with the bus faults, word-only memories and
// the mask ROM's own live memory), the mask ROM's functions as the program
// calls them, UART0 with the ROM's receive interrupt, the SPI controller
// and the watchdogs. One subclass per chip family with a modelled core
// (ESP8266: Xtensa LX106; ESP32-C3: RISC-V).
//
// It is as strict as the chip is known to be, and stricter where a fact is
// unconfirmed but a careless stub would break on a real board: a store into
// memory the ROM still uses, a ROM call the board does not know, a
// watchdog nobody switched off.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChipProfile.h"
#include "StubHooks.h"
#include "cpu/Cpu.h"

namespace vchip {

class ChipCore;

struct MemoryRegion {
    uint32_t start = 0;
    uint32_t end = 0; // exclusive
    std::shared_ptr<std::vector<uint8_t>> bytes;
    uint32_t offset = 0;   // where `start` lies in `bytes` (several views of one memory)
    bool code = false;     // instructions can be fetched here
    bool wordOnly = false; // only aligned 32-bit loads and stores (instruction RAM)
    bool readOnly = false; // stores fault (mask ROM data the stub must leave alone)
    std::string name;
    bool contains(uint32_t addr, unsigned size) const {
        return addr >= start && addr - start + size <= end - start;
    }
};

// A watchdog as the stub meets it: running from the stub's start until the
// program turns it off, biting `period` seconds after its last feed.
struct Watchdog {
    std::string name;
    bool running = true;
    double lastFeed = 0;
    double period = 0;
};

class Soc : public cpu::Bus, public cpu::Hooks {
public:
    Soc(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry);
    ~Soc() override;

    // Starts the program and runs it until it waits for the host.
    void start();
    // Bytes that reached UART0.
    void receive(const Bytes& bytes);
    // Virtual time passes with the program idle.
    void advanceTo(double t);
    std::optional<double> nextEventTime() const;

    std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud() const { return lastChangeBaud_; }
    std::optional<uint32_t> declaredFlashSize() const { return declaredFlashSize_; }

    // cpu::Bus
    uint32_t load(uint32_t addr, unsigned size) override;
    void store(uint32_t addr, uint32_t value, unsigned size) override;
    uint32_t fetch(uint32_t addr, unsigned size) override;
    // cpu::Hooks
    bool romCall(cpu::Cpu& cpu) override;

protected:
    using RomFunction = std::function<void(cpu::Cpu&)>;

    // --- what a chip family fills in -----------------------------------------
    virtual std::unique_ptr<cpu::Cpu> makeCpu() = 0;
    virtual double cpuHz() const = 0;
    // Peripheral registers with behaviour; nullopt: plain register memory.
    virtual std::optional<uint32_t> readPeripheral(uint32_t addr) = 0;
    virtual bool writePeripheral(uint32_t addr, uint32_t value) = 0;
    // Whether the ROM's own UART receive interrupt would take a byte now.
    virtual bool romReceiveInterruptLive() const = 0;
    // A pending interrupt the program's own handler takes (ESP8266).
    virtual void deliverInterrupts() {}
    // Memory the ROM uses while its receive interrupt lives (a store there is fatal then).
    virtual bool inRomReceiveMemory(uint32_t) const { return false; }
    // The ROM's handler keeps what it took in its own buffer.
    virtual void romBuffers(const Bytes&) {}

    // --- shared services for the families --------------------------------------
    void addRegion(MemoryRegion region) { regions_.push_back(std::move(region)); }
    void addPeripheralBlock(uint32_t start, uint32_t end) { peripherals_.push_back({start, end}); }
    void addRom(uint32_t addr, RomFunction fn) { rom_[addr] = std::move(fn); }
    void setRomRange(uint32_t start, uint32_t end) {
        romStart_ = start;
        romEnd_ = end;
    }
    Watchdog& addWatchdog(const std::string& name, double period);
    void feedWatchdog(Watchdog& w);

    // Guest memory for the ROM functions (ordinary RAM rules, no store faults).
    Bytes readMemory(uint32_t addr, uint32_t n);
    void writeMemory(uint32_t addr, const Bytes& bytes);

    // UART0 at 0x60000000, laid out alike on both chips: its FIFO, interrupt
    // and status registers (nullopt / false: not one of them).
    static constexpr uint32_t kUartIntRxFull = 1u << 0;
    static constexpr uint32_t kUartIntTxEmpty = 1u << 1;
    static constexpr uint32_t kUartIntRxTimeout = 1u << 8;
    std::optional<uint32_t> readUart0(uint32_t addr);
    bool writeUart0(uint32_t addr, uint32_t value);
    // The raw interrupt bits: the transmitter is always empty, received bytes
    // raise the receive bits (a burst always ends in the pause that times out).
    virtual uint32_t uartRawInterrupts() const {
        return kUartIntTxEmpty | (rxCount() > 0 ? kUartIntRxFull | kUartIntRxTimeout : 0u);
    }
    // What the ROM's download mode left enabled: receiving by interrupt.
    uint32_t uartIntEna_ = kUartIntRxFull | kUartIntRxTimeout;

    // The UART as the program sees it.
    std::size_t rxCount() const { return rx_.size(); }
    uint8_t popRx();
    void transmit(uint8_t byte);
    // The ROM's handler takes what is in the FIFO into its own buffer.
    void romDrainsReceive();

    // A bus fault or a ROM function failing: the chip stops answering.
    void die(const std::string& why);
    // Restart through the reset logic into what the latched straps say,
    // or (firmware) into the application.
    void restart(bool intoFirmware, const std::string& why);
    void spend(double seconds);
    double chipTime() const;

    // ROM flash routines, shared by both families' ROM function tables.
    int romFlashRead(uint32_t addr, uint32_t buf, uint32_t n, bool wordAligned);
    int romFlashWrite(uint32_t addr, uint32_t buf, uint32_t n, bool wordAligned);
    int romEraseSector(uint32_t sector);
    int romEraseBlock(uint32_t block);
    int romEraseChip();
    void romFlashAttach() { flashAttached_ = true; }
    void romConfigParams(uint32_t size) { declaredFlashSize_ = size; }
    void noteChangeBaud(uint32_t newBaud, uint32_t oldBaud) { lastChangeBaud_ = {newBaud, oldBaud}; }

    ChipCore& core_;
    std::unique_ptr<cpu::Cpu> cpu_;
    bool stopped_ = false; // restarted, halted: the program is gone

private:
    void runUntilIdle();
    void checkWatchdogs(double t);
    MemoryRegion* regionAt(uint32_t addr, unsigned size);
    bool inPeripherals(uint32_t addr) const;
    void noteProgress() { progress_ = true; }
    void noteAccess(uint32_t addr, bool changed);

    std::vector<AddressRange> resident_;
    uint32_t entry_;
    std::vector<MemoryRegion> regions_;
    MemoryRegion* lastRegion_ = nullptr;
    MemoryRegion* lastCode_ = nullptr;
    std::vector<AddressRange> peripherals_;
    std::map<uint32_t, uint32_t> peripheralMemory_;
    std::map<uint32_t, uint32_t> lastPeripheralRead_;
    std::map<uint32_t, RomFunction> rom_;
    uint32_t romStart_ = 0, romEnd_ = 0;
    std::vector<std::unique_ptr<Watchdog>> watchdogs_;
    std::deque<uint8_t> rx_;
    StubHooks wire_;
    SlipDecoder input_;
    bool reading_ = false;
    bool progress_ = false;
    // Words loaded or stored in this slice and the one before (a direct-
    // mapped table, by slice number). A program is waiting when it keeps
    // touching the same words and changes nothing: a waiting loop reads its
    // flags and saves the same registers again and again, while a loop that
    // sums a buffer or clears zeroed memory moves on to new words.
    struct Touched {
        uint32_t addr = 0;
        uint32_t slice = 0;
    };
    std::vector<Touched> touched_ = std::vector<Touched>(4096);
    uint32_t slice_ = 2;
    bool flashAttached_ = false;
    std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud_;
    std::optional<uint32_t> declaredFlashSize_;
};

std::unique_ptr<Soc> makeEsp8266Soc(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry);
std::unique_ptr<Soc> makeEsp32c3Soc(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry);

} // namespace vchip
