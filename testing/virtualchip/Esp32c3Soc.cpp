// The ESP32-C3 as our stub meets it after the ROM loader jumps into it.
#include <memory>

#include "ChipCore.h"
#include "Soc.h"
#include "cpu/Rv32.h"

namespace vchip {

namespace {
// The interrupt matrix: UART0's source 21 routed to CPU interrupt 5 by the
// ROM, and the CPU interrupt enable word.
constexpr uint32_t kUartIntrMap = 0x600C2054;
constexpr uint32_t kCpuIntEnable = 0x600C2104;
constexpr int kRomUartInum = 5;

// Internal SRAM, seen by the data bus at 0x3FC80000 and by the instruction
// bus at 0x40380000; the ROM's data, bss and stack from 0x3FCCAE00 up.
constexpr uint32_t kDram = 0x3FC80000, kDramEnd = 0x3FCE0000;
constexpr uint32_t kIramView = 0x40380000;
constexpr uint32_t kRomData = 0x3FCCAE00;
// Added to a data-bus address to get the instruction-bus address of the same byte: 0x3FCCAE00
// becomes 0x403CAE00.
constexpr uint32_t kIramToDram = 0x700000;

// Watchdogs: the RTC watchdog, timer group 0's and the super watchdog, each
// behind its write-protect key.
constexpr uint32_t kRwdtConfig0 = 0x60008090, kRwdtFeed = 0x600080A4, kRwdtWprotect = 0x600080A8;
constexpr uint32_t kSwdConf = 0x600080AC, kSwdWprotect = 0x600080B0;
constexpr uint32_t kMwdt0Config0 = 0x6001F048, kMwdt0Feed = 0x6001F060, kMwdt0Wprotect = 0x6001F064;
// The RTC and timer group watchdogs share the first key; the super watchdog has its own.
constexpr uint32_t kWdtKey = 0x50D83AA1, kSwdKey = 0x8F1D312A;

// Models the C3 for an uploaded program by describing its memory, standing in for ROM functions at
// their fixed addresses, and handling the interrupt and watchdog registers. The ROM handlers
// capture this, so the object must stay at one address for as long as they can run.
class Esp32c3Soc : public Soc {
public:
    Esp32c3Soc(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry)
        : Soc(core, std::move(resident), entry) {
        // One buffer backs the next four regions, so code written through the data bus can be
        // fetched through the instruction bus. Separate buffers would break that.
        auto sram = std::make_shared<std::vector<uint8_t>>(kDramEnd - kDram, 0);
        addRegion({kDram, kRomData, sram, 0, false, false, false, "DRAM"});
        // The offset is 0x4AE00, the distance of this region from the start of SRAM, so both parts
        // index the shared buffer consistently.
        addRegion({kRomData, kDramEnd, sram, kRomData - kDram, false, false, true,
                   "the ROM's data, bss and stack (0x3FCCAE00 and up)"});
        addRegion({kIramView, kRomData + kIramToDram, sram, 0, true, true, false, "the IRAM view of SRAM"});
        addRegion({kRomData + kIramToDram, kDramEnd + kIramToDram, sram, kRomData - kDram, true, true, true,
                   "the IRAM view of the ROM's data"});
        // These 16 KiB have a buffer of their own because no data-bus region here shows the same
        // bytes.
        auto iramOnly = std::make_shared<std::vector<uint8_t>>(0x4000, 0);
        addRegion({0x4037C000, 0x40380000, iramOnly, 0, true, true, false, "IRAM"});
        auto romData = std::make_shared<std::vector<uint8_t>>(0x20000, 0);
        addRegion({0x3FF00000, 0x3FF20000, romData, 0, false, false, true, "the ROM's data view"});
        setRomRange(0x40000000, 0x40060000);
        addPeripheralBlock(0x60000000, 0x60100000);
        const double period = core.config().timing.watchdogPeriod;
        // The addresses of the returned watchdogs are kept for later register writes, so adding
        // another one must not move those already there.
        rwdt_ = &addWatchdog("RTC watchdog", period);
        mwdt0_ = &addWatchdog("timer group 0 watchdog", period);
        swd_ = &addWatchdog("super watchdog", period);

        addRom(0x40000130,
               [this](cpu::Cpu& c) { result(c, romFlashRead(c.arg(0), c.arg(1), c.arg(2), true)); });
        addRom(0x4000012c,
               [this](cpu::Cpu& c) { result(c, romFlashWrite(c.arg(0), c.arg(1), c.arg(2), true)); });
        addRom(0x40000128, [this](cpu::Cpu& c) { result(c, romEraseSector(c.arg(0))); });
        addRom(0x40000124, [this](cpu::Cpu& c) { result(c, romEraseBlock(c.arg(0))); });
        addRom(0x40000120, [this](cpu::Cpu& c) { result(c, romEraseChip()); });
        // Only the second argument is passed on; the call then reports 0 as its result.
        addRom(0x40000134, [this](cpu::Cpu& c) {
            romConfigParams(c.arg(1));
            result(c, 0);
        });
        // Besides attaching the flash, this records the fact in the core's registers. It sets no
        // result before returning.
        addRom(0x40000164, [this](cpu::Cpu& c) {
            romFlashAttach();
            core_.registers().setFlashAttached(true);
            c.returnFromCall();
        });
        addRom(0x40000140, [](cpu::Cpu& c) { result(c, 0); }); // unlock
        // The argument is in microseconds and spend() is given seconds, so 1000 becomes 0.001.
        addRom(0x40000050, [this](cpu::Cpu& c) {
            spend(c.arg(0) / 1e6);
            c.returnFromCall();
        });
        // The argument is a bit mask, not an interrupt number: 0x20 switches off CPU interrupt 5,
        // which also makes romReceiveInterruptLive() false.
        addRom(0x40000608, [this](cpu::Cpu& c) { // ets_isr_mask
            cpuIntEnable_ &= ~c.arg(0);
            c.returnFromCall();
        });
        addRom(0x4000060c, [this](cpu::Cpu& c) { // ets_isr_unmask
            cpuIntEnable_ |= c.arg(0);
            c.returnFromCall();
        });
        // This and the next handler switch interrupts for the processor as a whole and leave the
        // per-interrupt mask in cpuIntEnable_ alone.
        addRom(0x400005f8, [](cpu::Cpu& c) {
            c.setInterruptsEnabled(false);
            c.returnFromCall();
        });
        addRom(0x400005fc, [](cpu::Cpu& c) {
            c.setInterruptsEnabled(true);
            c.returnFromCall();
        });
        // Stops the processor instead of returning from the call, since the program that asked for
        // a reset must not carry on. The configuration decides whether firmware boots afterwards.
        auto reset = [this](cpu::Cpu& c) {
            restart(core_.config().softwareReset == SoftwareReset::BootsFirmware, "software_reset");
            c.requestStop();
        };
        addRom(0x40000090, reset);
        addRom(0x40000094, reset); // software_reset_cpu
    }

protected:
    std::unique_ptr<cpu::Cpu> makeCpu() override { return std::make_unique<cpu::Rv32>(*this, this); }
    double cpuHz() const override { return 80e6; }

    // UART0 gets the first look at the address. An empty result means this class has no value for
    // the register, which includes the feed and write-protect registers.
    std::optional<uint32_t> readPeripheral(uint32_t addr) override {
        if (std::optional<uint32_t> uart = readUart0(addr))
            return uart;
        switch (addr) {
        case kUartIntrMap:
            return uartIntrMap_;
        case kCpuIntEnable:
            return cpuIntEnable_;
        case kRwdtConfig0:
            return rwdtConfig0_;
        case kMwdt0Config0:
            return mwdt0Config0_;
        case kSwdConf:
            return swdConf_;
        default:
            return std::nullopt;
        }
    }

    // True means the write was dealt with, even when a locked watchdog register swallowed it;
    // false means the address isn't handled here. Reporting a locked write as false would misstate
    // it as an unknown register.
    bool writePeripheral(uint32_t addr, uint32_t value) override {
        if (writeUart0(addr, value))
            return true;
        switch (addr) {
        case kUartIntrMap:
            uartIntrMap_ = value & 0x1F;
            return true;
        case kCpuIntEnable:
            cpuIntEnable_ = value;
            return true;
        case kRwdtWprotect:
            // Any value other than the key locks the registers again, so a program writes the key,
            // then the configuration, then something else.
            rwdtUnlocked_ = value == kWdtKey;
            return true;
        case kMwdt0Wprotect:
            mwdt0Unlocked_ = value == kWdtKey;
            return true;
        case kSwdWprotect:
            swdUnlocked_ = value == kSwdKey;
            return true;
        case kRwdtConfig0:
            if (rwdtUnlocked_) {
                rwdtConfig0_ = value;
                // Either bit keeps the watchdog running, so clearing only bit 31 doesn't stop it
                // while bit 12 is set, as it is at the start.
                rwdt_->running = (value >> 31) & 1 || (value >> 12) & 1; // EN, or the flash-boot protection
            }
            return true;
        case kRwdtFeed:
            // Feeding needs bit 31 in the value as well as the unlocked state, whereas timer group
            // 0's feed register accepts any value once unlocked.
            if (rwdtUnlocked_ && (value >> 31))
                feedWatchdog(*rwdt_);
            return true;
        case kMwdt0Config0:
            if (mwdt0Unlocked_) {
                // The update bit is a trigger and never reads back. An unlocked write of 0 changes
                // the stored word but leaves the watchdog's running state alone; 0x00400000 also
                // stops it.
                mwdt0Config0_ = value & ~(1u << 22);
                // A new configuration takes effect only when CONF_UPDATE_EN is written.
                if (value & (1u << 22))
                    mwdt0_->running = (value >> 31) & 1 || (value >> 14) & 1;
            }
            return true;
        case kMwdt0Feed:
            if (mwdt0Unlocked_)
                feedWatchdog(*mwdt0_);
            return true;
        case kSwdConf:
            if (swdUnlocked_) {
                // Bit 29 is a feed trigger and is not stored. The remaining bits are kept for
                // reading back.
                swdConf_ = value & ~(1u << 29);
                if (value & (1u << 29))
                    feedWatchdog(*swd_);
                // Here the bits work the other way round from the other two watchdogs: setting bit
                // 31 or bit 30 stops it.
                swd_->running = !((value >> 31) & 1) && !((value >> 30) & 1); // auto-feed, disable
            }
            return true;
        default:
            // The other watchdog registers (stage holds, prescaler) are locked too.
            if ((addr > kRwdtConfig0 && addr < kRwdtFeed && !rwdtUnlocked_) ||
                (addr > kMwdt0Config0 && addr < kMwdt0Feed && !mwdt0Unlocked_))
                return true;
            return false;
        }
    }

    // All three stages must let the interrupt through: the UART's own enable bits, the route to
    // interrupt 5 and the CPU's enable bit. Closing any one is enough to make it false, so a
    // program may choose which to use.
    bool romReceiveInterruptLive() const override {
        return (uartIntEna_ & (kUartIntRxFull | kUartIntRxTimeout)) && uartIntrMap_ == kRomUartInum &&
               (cpuIntEnable_ & (1u << kRomUartInum));
    }

private:
    // Ends a ROM function that returns a value. A negative code keeps its bit pattern, so -1
    // reaches the program as 0xFFFFFFFF. Being static, it can be called from handlers that capture
    // nothing.
    static void result(cpu::Cpu& c, int value) {
        c.setResult(static_cast<uint32_t>(value));
        c.returnFromCall();
    }

    Watchdog* rwdt_ = nullptr;
    Watchdog* mwdt0_ = nullptr;
    Watchdog* swd_ = nullptr;
    // What the ROM's download mode left: UART0 receiving by interrupt on CPU
    // interrupt 5; the watchdogs at their reset values (flash-boot protection on).
    uint32_t uartIntrMap_ = kRomUartInum;
    uint32_t cpuIntEnable_ = 1u << kRomUartInum;
    // Comes to 0x1214, with bit 31 clear and bit 12 set, which the write handler counts as
    // running.
    uint32_t rwdtConfig0_ = (1u << 12) | (1u << 9) | 20u;
    uint32_t mwdt0Config0_ = 1u << 14;
    // Bits 30 and 31 are clear in this value, so by the rule in writePeripheral the super watchdog
    // is active.
    uint32_t swdConf_ = 300u << 18;
    // Each watchdog starts locked, so configuration writes have no effect until its key has been
    // written.
    bool rwdtUnlocked_ = false, mwdt0Unlocked_ = false, swdUnlocked_ = false;
};
} // namespace

// Returns the base type, so callers never see the class itself, and passes ownership to them. The
// resident ranges are moved on rather than copied.
std::unique_ptr<Soc> makeEsp32c3Soc(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry) {
    return std::make_unique<Esp32c3Soc>(core, std::move(resident), entry);
}

} // namespace vchip
