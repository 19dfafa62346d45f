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

// One register write by a WRITE_REG group, as the host sent it.
struct RegisterWrite {
    uint32_t addr = 0;
    uint32_t value = 0;
    uint32_t mask = 0;
    bool operator==(const RegisterWrite& o) const {
        return addr == o.addr && value == o.value && mask == o.mask;
    }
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
    // What the boot straps latched: GPIO0 low means download boot.
    void latchStraps(bool gpio0Low) { strapGpio0Low_ = gpio0Low; }

    // Every host register write since power-on (a reset does not clear it).
    const std::vector<RegisterWrite>& writeLog() const { return writeLog_; }
    void logWrite(uint32_t addr, uint32_t value, uint32_t mask) { writeLog_.push_back({addr, value, mask}); }

    const std::vector<SpiCommand>& spiLog() const { return spiLog_; }

private:
    uint32_t uartClock() const;
    uint32_t stored(uint32_t addr) const;
    void runSpiCommand();
    bool isReadOnly(uint32_t addr) const;
    bool isEfuse(uint32_t addr) const;

    const ChipProfile& profile_;
    const Config& config_;
    SpiFlashChip& flashChip_;
    Uart uart_;
    std::vector<uint32_t> efuse_;
    std::map<uint32_t, uint32_t> memory_;
    bool flashAttached_ = false;
    bool strapGpio0Low_ = false;
    std::vector<SpiCommand> spiLog_;
    std::vector<RegisterWrite> writeLog_;
};

} // namespace vchip
