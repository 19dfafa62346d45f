// The ESP8266 as our stub meets it after the ROM loader jumps into it.
#include <memory>

#include "ChipCore.h"
#include "Soc.h"
#include "cpu/Lx106.h"

namespace vchip {

namespace {
// uartRawInterrupts takes the receive threshold from the low seven bits of the value written here.
constexpr uint32_t kUartConf1 = 0x60000024;
// A bit number within intEnable_, so the UART's mask is 1 << 5 = 0x20.
constexpr int kUartInum = 5;

// The ROM's UART download buffer (public ROM decompilation; probable): live
// while the ROM receives by interrupt.
constexpr uint32_t kRomRxBufferStart = 0x3FFFA000;
// Also the end of the ROM's receive buffer, which makes that ring 0x3FFFC000 - 0x3FFFA000 = 0x2000
// bytes long.
constexpr uint32_t kRomDataStart = 0x3FFFC000;

// Supplies the memory map, the ROM entry points and the interrupt rules to the generic Soc. ROM
// functions are C++ handlers keyed by address: each reads its arguments from the CPU, acts on this
// object and then either returns to the caller or stops the CPU.
class Esp8266Soc : public Soc {
public:
    Esp8266Soc(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry)
        : Soc(core, std::move(resident), entry) {
        // One 0x18000-byte vector backs both DRAM regions. The second region starts at offset
        // 0x14000 of it, so the two differ in their flags and label but do not overlap in storage.
        auto dram = std::make_shared<std::vector<uint8_t>>(0x40000000 - 0x3FFE8000, 0);
        addRegion({0x3FFE8000, kRomDataStart, dram, 0, false, false, false, "DRAM"});
        addRegion({kRomDataStart, 0x40000000, dram, kRomDataStart - 0x3FFE8000, false, false, true,
                   "the ROM's data (0x3FFFC000 and up)"});
        auto iram = std::make_shared<std::vector<uint8_t>>(0x8000, 0);
        addRegion({0x40100000, 0x40108000, iram, 0, true, true, false, "IRAM"});
        setRomRange(0x40000000, 0x40010000);
        addPeripheralBlock(0x3FF00000, 0x3FF00100);
        addPeripheralBlock(0x60000000, 0x60001000);
        watchdog_ = &addWatchdog("hardware watchdog", core.config().timing.watchdogPeriod);

        addRom(0x40004b1c,
               [this](cpu::Cpu& c) { result(c, romFlashRead(c.arg(0), c.arg(1), c.arg(2), false)); });
        addRom(0x40004a4c,
               [this](cpu::Cpu& c) { result(c, romFlashWrite(c.arg(0), c.arg(1), c.arg(2), true)); });
        addRom(0x40004a00, [this](cpu::Cpu& c) { result(c, romEraseSector(c.arg(0))); });
        addRom(0x400049b4, [this](cpu::Cpu& c) { result(c, romEraseBlock(c.arg(0))); });
        addRom(0x40004984, [this](cpu::Cpu& c) { result(c, romEraseChip()); });
        addRom(0x40004c2c, [this](cpu::Cpu& c) {
            romConfigParams(c.arg(1));
            result(c, 0);
        });
        addRom(0x40004644, [this](cpu::Cpu& c) {
            romFlashAttach();
            core_.registers().setFlashAttached(true);
            c.returnFromCall();
        });
        // The argument is in microseconds while spend takes seconds: 1000 becomes 0.001.
        addRom(0x40002ecc, [this](cpu::Cpu& c) {
            spend(c.arg(0) / 1e6);
            c.returnFromCall();
        });
        // Only the UART's handler is kept. Attaching to another interrupt number changes nothing
        // here but still returns normally, so the program carries on.
        addRom(0x40000f88, [this](cpu::Cpu& c) { // ets_isr_attach(number, handler, argument)
            if (c.arg(0) == kUartInum) {
                handler_ = c.arg(1);
                handlerArg_ = c.arg(2);
            }
            c.returnFromCall();
        });
        // The argument is a bit mask, not an interrupt number: 0x20 switches off the UART and
        // leaves the other bits alone.
        addRom(0x40000f98, [this](cpu::Cpu& c) { // ets_isr_mask
            intEnable_ &= ~c.arg(0);
            c.returnFromCall();
        });
        addRom(0x40000fa8, [this](cpu::Cpu& c) { // ets_isr_unmask
            intEnable_ |= c.arg(0);
            c.returnFromCall();
        });
        addRom(0x40000f74, [](cpu::Cpu& c) {
            c.setInterruptsEnabled(false);
            c.returnFromCall();
        });
        addRom(0x40000f80, [](cpu::Cpu& c) {
            c.setInterruptsEnabled(true);
            c.returnFromCall();
        });
        addRom(0x400030f0, [this](cpu::Cpu& c) { // ets_wdt_disable
            watchdog_->running = false;
            c.returnFromCall();
        });
        addRom(0x40003158, [this](cpu::Cpu& c) { // ets_wdt_restore: the ROM's feed
            feedWatchdog(*watchdog_);
            c.returnFromCall();
        });
        // There is no return to the caller after a restart, so the handler asks the CPU to stop
        // instead of calling returnFromCall.
        addRom(0x4000264c, [this](cpu::Cpu& c) { // software_reset
            restart(core_.config().softwareReset == SoftwareReset::BootsFirmware, "software_reset");
            c.requestStop();
        });
        // A jump to the reset vector runs the ROM's start code again without
        // a reset: the latched boot mode stays, so the loader comes back.
        addRom(0x40000080, [this](cpu::Cpu& c) {
            restart(false, "a jump to the reset vector");
            c.requestStop();
        });
    }

protected:
    std::unique_ptr<cpu::Cpu> makeCpu() override { return std::make_unique<cpu::Lx106>(*this, this); }
    double cpuHz() const override { return 80e6; }

    std::optional<uint32_t> readPeripheral(uint32_t addr) override { return readUart0(addr); }
    bool writePeripheral(uint32_t addr, uint32_t value) override {
        if (addr == kUartConf1)
            conf1_ = value; // and kept as a plain register
        return writeUart0(addr, value);
    }
    // The ROM's own receiver counts as live until the program attaches a handler, and only while
    // CPU interrupt 5 and at least one UART receive interrupt are enabled.
    bool romReceiveInterruptLive() const override {
        return handler_ == 0 && (intEnable_ & (1u << kUartInum)) &&
               (uartIntEna_ & (kUartIntRxFull | kUartIntRxTimeout));
    }
    bool inRomReceiveMemory(uint32_t addr) const override {
        return addr >= kRomRxBufferStart && addr < kRomDataStart;
    }
    // Writes byte by byte so that the ring can wrap between any two bytes: after offset 0x1FFF the
    // next byte lands at 0 and overwrites the oldest.
    void romBuffers(const Bytes& bytes) override {
        for (char c : bytes) {
            writeMemory(kRomRxBufferStart + romBufferAt_, Bytes(1, c));
            romBufferAt_ = (romBufferAt_ + 1) % (kRomDataStart - kRomRxBufferStart);
        }
    }
    // Enters the program's handler only if one is attached, its interrupt is unmasked, the CPU
    // accepts interrupts and no handler is already running. TX-empty is masked out because
    // uartRawInterrupts reports it constantly; counting it would re-enter the handler without any
    // received data.
    void deliverInterrupts() override {
        if (handler_ == 0 || !(intEnable_ & (1u << kUartInum)) || cpu_->inInterrupt() ||
            !cpu_->interruptsEnabled())
            return;
        if (uartRawInterrupts() & uartIntEna_ & ~kUartIntTxEmpty)
            cpu_->callFromInterrupt(handler_, handlerArg_);
    }

private:
    // A negative status reaches the program in two's complement, so -1 arrives as 0xFFFFFFFF.
    static void result(cpu::Cpu& c, int value) {
        c.setResult(static_cast<uint32_t>(value));
        c.returnFromCall();
    }
    // The FIFO-full bit at the threshold CONF1 sets.
    uint32_t uartRawInterrupts() const override {
        uint32_t raw = kUartIntTxEmpty;
        // The count check keeps an empty FIFO from reporting full while the threshold is 0. With a
        // threshold of 112, 111 bytes raise only the time-out bit and 112 raise both.
        if (rxCount() > 0 && rxCount() >= (conf1_ & 0x7F))
            raw |= kUartIntRxFull;
        if (rxCount() > 0)
            raw |= kUartIntRxTimeout;
        return raw;
    }

    Watchdog* watchdog_ = nullptr;
    // What the ROM's download mode left: its own UART handler on CPU
    // interrupt 5, receiving on a full FIFO or a pause.
    uint32_t handler_ = 0, handlerArg_ = 0;
    // The UART interrupt starts unmasked with no handler attached, the state that
    // romReceiveInterruptLive recognises as the ROM still receiving.
    uint32_t intEnable_ = 1u << kUartInum;
    uint32_t conf1_ = 0;
    uint32_t romBufferAt_ = 0;
};
} // namespace

std::unique_ptr<Soc> makeEsp8266Soc(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry) {
    return std::make_unique<Esp8266Soc>(core, std::move(resident), entry);
}

} // namespace vchip
