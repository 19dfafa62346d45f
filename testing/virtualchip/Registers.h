#pragma once
// The chip's address space as the register commands see it: the ROM word
// that tells the family, the efuse words, the UART clock divider and the SPI
// flash controller. Anything else reads back what was last written (0 at
// boot), like plain memory.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ChipProfile.h"
#include "Config.h"
#include "Flash.h"

namespace vchip {

constexpr uint32_t kDetectMagicAddr = 0x40001000;

// One command the SPI controller ran, for inspection.
struct SpiCommand {
    uint8_t command = 0;
    Bytes mosi;
    uint32_t misoBits = 0;
};

class Registers {
public:
    struct Uart {
        std::function<int()> baud;
        std::function<void(int)> setBaud;
    };

    Registers(const ChipProfile& profile, const Config& config, SpiFlashChip& flashChip, Uart uart);

    uint32_t read(uint32_t addr);
    void write(uint32_t addr, uint32_t value, uint32_t mask);

    // Clears what a reset clears: written values and the flash attachment.
    void reset();
    // The ROM drives the flash pins only after it has attached the flash.
    void setFlashAttached(bool attached) { flashAttached_ = attached; }
    bool flashAttached() const { return flashAttached_; }

    const std::vector<SpiCommand>& spiLog() const { return spiLog_; }

private:
    uint32_t uartClock() const;
    uint32_t stored(uint32_t addr) const;
    void runSpiCommand();
    bool isReadOnly(uint32_t addr) const;

    const ChipProfile& profile_;
    const Config& config_;
    SpiFlashChip& flashChip_;
    Uart uart_;
    std::vector<uint32_t> efuse_;
    std::map<uint32_t, uint32_t> memory_;
    bool flashAttached_ = false;
    std::vector<SpiCommand> spiLog_;
};

}  // namespace vchip
