#pragma once
// The fixed facts of a chip family that the loader side needs: addresses,
// block limits, RAM ranges and which commands its ROM offers.
#include <cstdint>
#include <vector>

#include "Config.h"

namespace vchip {

struct AddressRange {
    uint32_t start = 0;
    uint32_t end = 0; // exclusive
    bool contains(uint32_t addr, uint32_t size) const {
        return addr >= start && addr <= end && size <= end - addr;
    }
};

struct SpiRegisterLayout {
    uint32_t base = 0; // CMD
    uint32_t usr = 0, usr1 = 0, usr2 = 0;
    uint32_t mosiDlen = 0, misoDlen = 0; // 0: lengths live in USR1 (ESP8266)
    uint32_t w0 = 0;
};

struct ChipProfile {
    Flavour flavour = Flavour::Esp8266;
    uint32_t detectMagic = 0;
    int romStatusBytes = 2;
    uint32_t efuseBase = 0;
    int efuseWords = 4; // readable words from efuseBase
    uint32_t uartClkdivReg = 0;
    double uartClockPerCrystal = 1.0; // UART clock = crystal * this while the ROM runs
    SpiRegisterLayout spi;
    std::vector<AddressRange> ram;
    // Everything the chip's bus answers (RAM, ROM, peripherals); an access
    // elsewhere is a bus fault after which the chip answers nothing. Empty:
    // not modelled, every address reads like memory.
    std::vector<AddressRange> mapped;
    uint32_t romFlashBlockMax = 0x400;
    uint32_t stubFlashBlockMax = 0x4000;
    uint32_t ramBlockMax = 0x1800;
    bool romEraseQuirk = false;          // ESP8266: the ROM erases more than it is told
    bool romOffersExtended = false;      // ESP32 family: attach, params, baud, compressed, MD5, slow read
    bool romBeginHasEncryptWord = false; // S2, S3 beta 2, C3: flash begins carry a fifth word
    bool romEncryptedWrite = false;      // ESP_FLASH_ENCRYPT_DATA in the ROM
    bool stubEncryptedWrite = false;
    bool romSecurityInfo = false;  // ESP_GET_SECURITY_INFO in the ROM (S2, S3 beta 2, C3)
    bool stubRunsUserCode = false; // ESP_RUN_USER_CODE (ESP8266 stub)
    uint32_t uartDevBufNo = 0;     // ROM word naming the serial device (S2); 0: none
    uint32_t gpioStrapReg = 0;     // boot strap register (S2); 0: none
    std::vector<uint32_t> defaultEfuse;

    // Where the ROM loader buffers each packet it receives (ESP8266): RAM
    // loaded there is overwritten by the next packet. Empty: not modelled.
    AddressRange romReceiveBuffer;
    // RAM the processor writes a whole word at a time only (instruction RAM).
    std::vector<AddressRange> wordOnly;
    bool maps(uint32_t addr) const;

    static const ChipProfile& of(Flavour flavour);
};

// The block limit of the chip's own USB port (ESP32-S2).
constexpr uint32_t kUsbBlockMax = 0x800;
// What the ROM's UART device word holds when it talks over USB.
constexpr uint32_t kUartDevUsb = 2;
// Strap register bit: GPIO0 was high at boot (boot from SPI flash).
constexpr uint32_t kStrapSpiBoot = 0x8;

} // namespace vchip
