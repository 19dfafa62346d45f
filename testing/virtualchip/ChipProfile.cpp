#include "ChipProfile.h"

namespace vchip {

std::vector<uint32_t> esp8266Efuse(uint8_t mac3, uint8_t mac4, uint8_t mac5, bool secondOui, bool esp8285) {
    // Word 0 carries the last MAC byte in its top byte and the ESP8285 flag in
    // bit 4; word 1 the OUI selector (bits 16-23) and MAC bytes 3 and 4; word 2
    // the second ESP8285 flag (bit 16); word 3 an explicit OUI (0: none).
    uint32_t w0 = (static_cast<uint32_t>(mac5) << 24) | 0x0000A00Cu | (esp8285 ? 0x10u : 0u);
    uint32_t w1 = 0x02000000u | (secondOui ? 0x00010000u : 0u) | (static_cast<uint32_t>(mac3) << 8) | mac4;
    uint32_t w2 = 0x0000D7E0u | (esp8285 ? 0x00010000u : 0u);
    return {w0, w1, w2, 0u};
}

const ChipProfile& ChipProfile::of(Flavour flavour) {
    static const ChipProfile esp8266{
        Flavour::Esp8266,
        0xFFF0C101,
        2,
        0x3FF00050,
        0x60000014,
        2.0,
        {0x60000200, 0x6000021C, 0x60000220, 0x60000224, 0, 0, 0x60000240},
        {{0x3FFE8000, 0x40000000}, {0x40100000, 0x40108000}},
        0x400,
        0x4000,
        0x1800,
        true,
        false,
        false,
        true,
        esp8266Efuse(0x12, 0x34, 0x56),
    };
    static const ChipProfile esp32{
        Flavour::Esp32,
        0x00F01D83,
        4,
        0x3FF5A000,
        0x3FF40014,
        1.0,
        {0x3FF42000, 0x3FF4201C, 0x3FF42020, 0x3FF42024, 0x3FF42028, 0x3FF4202C, 0x3FF42080},
        {{0x3FFAE000, 0x40000000}, {0x40080000, 0x400C0000}},
        0x400,
        0x4000,
        0x1800,
        false,
        true,
        true,
        false,
        {0x00000000, 0x12345678, 0x0000ABCD, 0x00000000},
    };
    return flavour == Flavour::Esp32 ? esp32 : esp8266;
}

const char* modeName(Mode mode) {
    switch (mode) {
    case Mode::Reset: return "reset";
    case Mode::Rom: return "rom";
    case Mode::Stub: return "stub";
    case Mode::Firmware: return "firmware";
    case Mode::Halted: return "halted";
    }
    return "?";
}

Config Config::esp32() {
    Config c;
    c.flavour = Flavour::Esp32;
    c.crystalMHz = 40.0;
    return c;
}

Config Config::needingLongReset() {
    Config c;
    c.strapLatchDelay = 0.3;
    return c;
}

}  // namespace vchip
