#pragma once
// The fixed facts of a chip family that the loader side needs: addresses,
// block limits, RAM ranges and which commands its ROM offers.
#include <cstdint>
#include <vector>

#include "Config.h"

namespace vchip {

struct AddressRange {
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive
    bool contains(uint32_t addr, uint32_t size) const {
        return addr >= start && addr <= end && size <= end - addr;
    }
};

struct SpiRegisterLayout {
    uint32_t base = 0;    // CMD
    uint32_t usr = 0, usr1 = 0, usr2 = 0;
    uint32_t mosiDlen = 0, misoDlen = 0;  // 0: lengths live in USR1 (ESP8266)
    uint32_t w0 = 0;
};

struct ChipProfile {
    Flavour flavour;
    uint32_t detectMagic;
    int romStatusBytes;
    uint32_t efuseBase;
    uint32_t uartClkdivReg;
    double uartClockPerCrystal;  // UART clock = crystal * this while the ROM runs
    SpiRegisterLayout spi;
    std::vector<AddressRange> ram;
    uint32_t romFlashBlockMax;
    uint32_t stubFlashBlockMax;
    uint32_t ramBlockMax;
    bool romEraseQuirk;          // ESP8266: the ROM erases more than it is told
    bool romOffersExtended;      // ESP32: attach, params, baud, compressed, MD5, slow read
    bool hasEncryptedWrite;
    bool stubRunsUserCode;       // ESP_RUN_USER_CODE (ESP8266 stub)
    std::vector<uint32_t> defaultEfuse;

    static const ChipProfile& of(Flavour flavour);
};

}  // namespace vchip
