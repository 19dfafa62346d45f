/*
 * Builds one constant table of chip facts per family and answers questions from it.
 * ChipProfile::of creates the five tables on its first call and returns references into them. The
 * four ESP32-family builders start from a shared base and then fill in their own addresses and ROM
 * abilities, while the ESP8266 builder starts from the header's defaults. Fields a builder leaves
 * alone keep those defaults, so an omitted flag means the ability is absent.
 */
#include "ChipProfile.h"

#include <algorithm>

namespace vchip {

// For MAC bytes 0x12, 0x34, 0x56 and both flags off the words are 0x5600A00C, 0x02001234,
// 0x0000D7E0 and 0. With esp8285 set, words 0 and 2 become 0x5600A01C and 0x0001D7E0; both have to
// change together.
std::vector<uint32_t> esp8266Efuse(uint8_t mac3, uint8_t mac4, uint8_t mac5, bool secondOui, bool esp8285) {
    // Word 0 carries the last MAC byte in its top byte and the ESP8285 flag in
    // bit 4; word 1 the OUI selector (bits 16-23) and MAC bytes 3 and 4; word 2
    // the second ESP8285 flag (bit 16); word 3 an explicit OUI (0: none).
    uint32_t w0 = (static_cast<uint32_t>(mac5) << 24) | 0x0000A00Cu | (esp8285 ? 0x10u : 0u);
    uint32_t w1 = 0x02000000u | (secondOui ? 0x00010000u : 0u) | (static_cast<uint32_t>(mac3) << 8) | mac4;
    uint32_t w2 = 0x0000D7E0u | (esp8285 ? 0x00010000u : 0u);
    return {w0, w1, w2, 0u};
}

namespace {

ChipProfile esp8266Profile() {
    ChipProfile p;
    p.flavour = Flavour::Esp8266;
    p.detectMagic = 0xFFF0C101;
    p.romStatusBytes = 2;
    p.efuseBase = 0x3FF00050;
    p.efuseWords = 4;
    p.uartClkdivReg = 0x60000014;
    p.uartClockPerCrystal = 2.0;
    // Values go in by position. The two zeros are mosiDlen and misoDlen, which marks the transfer
    // lengths as living in USR1.
    p.spi = {0x60000200, 0x6000021C, 0x60000220, 0x60000224, 0, 0, 0x60000240};
    p.ram = {{0x3FFE8000, 0x40000000}, {0x40100000, 0x40108000}};
    // DPORT and efuse, DRAM with the ROM's data, the mask ROM, IRAM, the peripherals.
    p.mapped = {{0x3FF00000, 0x3FF00100},
                {0x3FFE8000, 0x40000000},
                {0x40000000, 0x40010000},
                {0x40100000, 0x40108000},
                {0x60000000, 0x60001000}};
    p.wordOnly = {{0x40100000, 0x40108000}};
    // This lies inside the first RAM range, so an address here still counts as RAM although the
    // next packet overwrites it.
    p.romReceiveBuffer = {0x3FFFA000, 0x3FFFC000};
    p.romEraseQuirk = true;
    p.stubRunsUserCode = true;
    p.defaultEfuse = esp8266Efuse(0x12, 0x34, 0x56);
    return p;
}

// What every ESP32-family ROM shares.
ChipProfile esp32FamilyProfile(Flavour flavour, uint32_t magic) {
    // Addresses stay zero and the range lists empty here, so each caller must fill in efuseBase,
    // uartClkdivReg, spi and ram.
    ChipProfile p;
    p.flavour = flavour;
    p.detectMagic = magic;
    p.romStatusBytes = 4;
    p.efuseWords = 32;
    p.uartClockPerCrystal = 1.0;
    p.romOffersExtended = true;
    p.stubEncryptedWrite = true;
    return p;
}

ChipProfile esp32Profile() {
    ChipProfile p = esp32FamilyProfile(Flavour::Esp32, 0x00F01D83);
    p.efuseBase = 0x3FF5A000;
    p.uartClkdivReg = 0x3FF40014;
    p.spi = {0x3FF42000, 0x3FF4201C, 0x3FF42020, 0x3FF42024, 0x3FF42028, 0x3FF4202C, 0x3FF42080};
    p.ram = {{0x3FFAE000, 0x40000000}, {0x40080000, 0x400C0000}};
    p.romEncryptedWrite = true;
    p.defaultEfuse = {0x00000000, 0x12345678, 0x0000ABCD, 0x00000000};
    return p;
}

ChipProfile esp32s2Profile() {
    ChipProfile p = esp32FamilyProfile(Flavour::Esp32S2, 0x000007C6);
    p.efuseBase = 0x3F41A000;
    p.uartClkdivReg = 0x3F400014;
    p.spi = {0x3F402000, 0x3F402018, 0x3F40201C, 0x3F402020, 0x3F402024, 0x3F402028, 0x3F402058};
    p.ram = {{0x3FFB0000, 0x40000000}, {0x40020000, 0x40070000}};
    p.romBeginHasEncryptWord = true;
    p.romSecurityInfo = true;
    p.uartDevBufNo = 0x3FFFFD14;
    p.gpioStrapReg = 0x3F404038;
    return p;
}

// The one profile that sets both romBeginHasEncryptWord and romEncryptedWrite.
ChipProfile esp32s3beta2Profile() {
    ChipProfile p = esp32FamilyProfile(Flavour::Esp32S3Beta2, 0xEB004136);
    p.efuseBase = 0x6001A000;
    p.uartClkdivReg = 0x60000014;
    p.spi = {0x60002000, 0x60002018, 0x6000201C, 0x60002020, 0x60002024, 0x60002028, 0x60002058};
    p.ram = {{0x3FC88000, 0x3FD00000}, {0x40370000, 0x403E0000}};
    p.romBeginHasEncryptWord = true;
    p.romEncryptedWrite = true;
    p.romSecurityInfo = true;
    return p;
}

// The only ESP32-family profile with a mapped list, hence the only one of them for which maps()
// can return false.
ChipProfile esp32c3Profile() {
    ChipProfile p = esp32FamilyProfile(Flavour::Esp32C3, 0x6921506F);
    p.efuseBase = 0x60008800;
    p.uartClkdivReg = 0x60000014;
    // SPI1, the controller user commands go through, on every production C3.
    p.spi = {0x60002000, 0x60002018, 0x6000201C, 0x60002020, 0x60002024, 0x60002028, 0x60002058};
    p.ram = {{0x3FC80000, 0x3FCE0000}, {0x4037C000, 0x403E0000}};
    // Flash through the cache (data, instruction), DRAM, the ROM's data and
    // code views, IRAM, RTC slow memory, the peripherals.
    p.mapped = {{0x3C000000, 0x3C800000}, {0x3FC80000, 0x3FCE0000}, {0x3FF00000, 0x3FF20000},
                {0x40000000, 0x40060000}, {0x4037C000, 0x403E0000}, {0x42000000, 0x42800000},
                {0x50000000, 0x50002000}, {0x60000000, 0x60100000}};
    p.wordOnly = {{0x4037C000, 0x403E0000}};
    p.romBeginHasEncryptWord = true;
    p.romSecurityInfo = true;
    return p;
}

} // namespace

// The whole four-byte word must fit in a single range. On the ESP8266 0x3FF000FC passes, as
// exactly 4 bytes remain before 0x3FF00100, but 0x3FFFFFFE fails although DRAM and the mask ROM
// adjoin there.
bool ChipProfile::maps(uint32_t addr) const {
    return mapped.empty() || std::any_of(mapped.begin(), mapped.end(),
                                         [&](const AddressRange& r) { return r.contains(addr, 4); });
}

const ChipProfile& ChipProfile::of(Flavour flavour) {
    static const ChipProfile esp8266 = esp8266Profile();
    static const ChipProfile esp32 = esp32Profile();
    static const ChipProfile esp32s2 = esp32s2Profile();
    static const ChipProfile esp32s3beta2 = esp32s3beta2Profile();
    static const ChipProfile esp32c3 = esp32c3Profile();
    switch (flavour) {
    case Flavour::Esp32:
        return esp32;
    case Flavour::Esp32S2:
        return esp32s2;
    case Flavour::Esp32S3Beta2:
        return esp32s3beta2;
    case Flavour::Esp32C3:
        return esp32c3;
    case Flavour::Esp8266:
        // Leaves the switch for the final return, which also gives any value outside the
        // enumeration the ESP8266 profile.
        break;
    }
    return esp8266;
}

const char* modeName(Mode mode) {
    switch (mode) {
    case Mode::Reset:
        return "reset";
    case Mode::Rom:
        return "rom";
    case Mode::Stub:
        return "stub";
    case Mode::Firmware:
        return "firmware";
    case Mode::Halted:
        return "halted";
    }
    return "?";
}

// Raises the latch delay from 0.001 s to 0.3 s and keeps every other default, so the board is an
// ESP8266.
Config Config::needingLongReset() {
    Config c;
    c.strapLatchDelay = 0.3;
    return c;
}

} // namespace vchip
