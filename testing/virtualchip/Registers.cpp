/*
 * Models the chip's register space for masked reads and writes. Some addresses are computed from
 * the profile, the configuration or the live UART; the rest come from written values laid over
 * configured presets. Writing the clock divider changes the baud rate, and setting the start bit
 * in the SPI command register runs a flash command before the write returns, so its setup
 * registers must be written first.
 */
#include "Registers.h"

#include <cmath>

namespace vchip {

namespace {
constexpr uint32_t kSpiCmdUsr = 0x40000;
constexpr uint32_t kSpiUsrCommand = 0x80000000;
constexpr uint32_t kSpiUsrMiso = 0x10000000;
constexpr uint32_t kSpiUsrMosi = 0x08000000;
constexpr uint32_t kClkdivMask = 0xFFFFF;
constexpr int kSpiDataWords = 16;

// A shift by 32 would be undefined, hence the separate full mask.
uint32_t lowBits(uint32_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
}
} // namespace

Registers::Registers(const ChipProfile& profile, const Config& config, SpiFlashChip& flashChip, Uart uart)
    : profile_(profile), config_(config), flashChip_(flashChip), uart_(std::move(uart)) {
    efuse_ = config.efuse.empty() ? profile.defaultEfuse : config.efuse;
    // Pads with zeros or truncates, so that the range tested by isEfuse matches the profile's word
    // count.
    efuse_.resize(static_cast<std::size_t>(profile.efuseWords), 0);
}

void Registers::reset() {
    // Presets show through again once the written values are gone; eFuses and the SPI log survive.
    memory_.clear();
    flashAttached_ = false;
}

uint32_t Registers::uartClock() const {
    return static_cast<uint32_t>(std::lround(config_.crystalMHz * 1e6 * profile_.uartClockPerCrystal));
}

uint32_t Registers::stored(uint32_t addr) const {
    auto it = memory_.find(addr);
    if (it != memory_.end())
        return it->second;
    auto preset = config_.registers.find(addr);
    return preset != config_.registers.end() ? preset->second : 0;
}

bool Registers::isEfuse(uint32_t addr) const {
    // The first test keeps the unsigned subtraction from wrapping.
    return addr >= profile_.efuseBase && addr - profile_.efuseBase < 4u * efuse_.size();
}

bool Registers::isReadOnly(uint32_t addr) const {
    return addr == kDetectMagicAddr || isEfuse(addr) ||
           (profile_.uartDevBufNo && addr == profile_.uartDevBufNo) ||
           (profile_.gpioStrapReg && addr == profile_.gpioStrapReg);
}

uint32_t Registers::read(uint32_t addr) {
    if (addr == kDetectMagicAddr)
        return config_.detectMagic.value_or(profile_.detectMagic);
    if (isEfuse(addr) && addr % 4 == 0)
        return efuse_[(addr - profile_.efuseBase) / 4];
    if (profile_.uartDevBufNo && addr == profile_.uartDevBufNo)
        return config_.nativeUsb ? kUartDevUsb : 0; // 0: UART0
    if (profile_.gpioStrapReg && addr == profile_.gpioStrapReg)
        return strapGpio0Low_ ? 0 : kStrapSpiBoot;
    if (addr == profile_.uartClkdivReg) {
        const int baud = uart_.baud();
        // An 80 MHz UART clock at 115200 baud reads as 694; writing 694 back sets 115274 baud.
        return baud > 0 ? static_cast<uint32_t>(std::lround(double(uartClock()) / baud)) & kClkdivMask : 0;
    }
    return stored(addr);
}

void Registers::write(uint32_t addr, uint32_t value, uint32_t mask) {
    if (isReadOnly(addr) || mask == 0)
        return;
    const uint32_t word = (read(addr) & ~mask) | (value & mask);
    if (addr == profile_.uartClkdivReg) {
        const uint32_t divider = word & kClkdivMask;
        // Zero is ignored, as it would divide by zero.
        if (divider > 0)
            uart_.setBaud(static_cast<int>(std::lround(double(uartClock()) / divider)));
        return;
    }
    // Stored before the command runs, because runSpiCommand clears the start bit in this stored
    // word. With spiNeverCompletes the bit simply stays set.
    memory_[addr] = word;
    if (addr == profile_.spi.base && (word & kSpiCmdUsr) && !config_.faults.spiNeverCompletes)
        runSpiCommand();
}

void Registers::runSpiCommand() {
    const SpiRegisterLayout& spi = profile_.spi;
    const uint32_t usr = stored(spi.usr);
    const uint32_t usr1 = stored(spi.usr1);
    const uint32_t usr2 = stored(spi.usr2);

    uint32_t mosiBits = 0;
    uint32_t misoBits = 0;
    if (spi.mosiDlen == 0) {
        // ESP8266: both bit counts minus one live in USER1.
        if (usr & kSpiUsrMosi)
            mosiBits = ((usr1 >> 17) & 0x1FF) + 1;
        if (usr & kSpiUsrMiso)
            misoBits = ((usr1 >> 8) & 0x1FF) + 1;
    } else {
        if (usr & kSpiUsrMosi)
            mosiBits = stored(spi.mosiDlen) + 1;
        if (usr & kSpiUsrMiso)
            misoBits = stored(spi.misoDlen) + 1;
    }

    SpiCommand cmd;
    cmd.misoBits = misoBits;
    cmd.command = (usr & kSpiUsrCommand) ? static_cast<uint8_t>(usr2 & 0xFF) : 0;
    // Bytes leave each word lowest first: 0x1234 in W0 sends 0x34, then 0x12. Bits beyond a whole
    // byte are dropped, and 64 bytes is the limit.
    for (uint32_t i = 0; i < mosiBits / 8 && i < 4 * kSpiDataWords; ++i)
        cmd.mosi.push_back(static_cast<char>((stored(spi.w0 + 4 * (i / 4)) >> (8 * (i % 4))) & 0xFF));
    spiLog_.push_back(cmd);

    // Without an attached flash the answer is all ones, cut to the requested length below.
    uint32_t result = flashAttached_ ? flashChip_.execute(cmd.command, cmd.mosi) : 0xFFFFFFFF;
    if (misoBits > 0)
        memory_[spi.w0] = result & lowBits(misoBits);
    // The cleared start bit tells a polling host that the command is done.
    memory_[spi.base] = stored(spi.base) & ~kSpiCmdUsr;
}

} // namespace vchip
