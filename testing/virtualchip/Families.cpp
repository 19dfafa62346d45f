// The ESP32-family boards as tests name them: efuse words that make a
// given package, revision and MAC, one fixture per family.
#include "ChipProfile.h"
#include "Config.h"

namespace vchip {

namespace {
constexpr int kEfuseWords = 32;

// ESP32: efuse word 3 (package, single core, revision bit 0), word 5
// (revision bit 1) and the APB control date word (revision bit 2).
constexpr int kEsp32PkgWord = 3;
constexpr int kEsp32Rev1Word = 5;
constexpr uint32_t kEsp32ApbDateReg = 0x3FF6607C;

// ESP32-S2 and ESP32-C3: MAC words at efuse base + 0x44 and + 0x48, the
// package in bits 21-24 of base + 0x50. ESP32-S3 beta 2: MAC words 0 and 1.
constexpr int kNewerMacWord = 0x44 / 4;
constexpr int kNewerPkgWord = 0x50 / 4;

uint32_t be32(const Mac& mac, int first) {
    return uint32_t(mac[first]) << 24 | uint32_t(mac[first + 1]) << 16 | uint32_t(mac[first + 2]) << 8 |
           mac[first + 3];
}

std::vector<uint32_t>& words(Config& config) {
    if (config.efuse.size() < std::size_t(kEfuseWords))
        config.efuse.resize(kEfuseWords, 0);
    return config.efuse;
}

Config familyConfig(Flavour flavour, uint32_t flashSize) {
    Config c;
    c.flavour = flavour;
    c.crystalMHz = 40.0;
    c.flashSize = flashSize;
    c.efuse.assign(kEfuseWords, 0);
    setMac(c, kFixtureMac);
    return c;
}
} // namespace

void setMac(Config& config, const Mac& mac) {
    std::vector<uint32_t>& w = words(config);
    const uint32_t high = uint32_t(mac[0]) << 8 | mac[1];
    const uint32_t low = be32(mac, 2);
    switch (config.flavour) {
    case Flavour::Esp32:
        w[1] = low;
        w[2] = (w[2] & 0xFFFF0000u) | high;
        break;
    case Flavour::Esp32S2:
    case Flavour::Esp32C3:
        w[kNewerMacWord] = low;
        w[kNewerMacWord + 1] = (w[kNewerMacWord + 1] & 0xFFFF0000u) | high;
        break;
    case Flavour::Esp32S3Beta2:
        w[0] = low;
        w[1] = (w[1] & 0xFFFF0000u) | high;
        break;
    case Flavour::Esp8266:
        config.efuse = esp8266Efuse(mac[3], mac[4], mac[5]);
        break;
    }
}

void setPackage(Config& config, uint8_t package) {
    std::vector<uint32_t>& w = words(config);
    if (config.flavour == Flavour::Esp32) {
        uint32_t& w3 = w[kEsp32PkgWord];
        w3 &= ~(0x7u << 9 | 0x4u);
        w3 |= uint32_t(package & 0x7) << 9 | uint32_t((package >> 3) & 1) << 2;
    } else if (config.flavour == Flavour::Esp32S2 || config.flavour == Flavour::Esp32C3) {
        uint32_t& word = w[kNewerPkgWord];
        word = (word & ~(0xFu << 21)) | uint32_t(package & 0xF) << 21;
    }
}

Config Config::esp32(uint8_t package, int revision, uint32_t flashSize, bool singleCore) {
    Config c = familyConfig(Flavour::Esp32, flashSize);
    setPackage(c, package);
    if (singleCore)
        c.efuse[kEsp32PkgWord] |= 1u;
    if (revision >= 1)
        c.efuse[kEsp32PkgWord] |= 1u << 15;
    if (revision >= 2)
        c.efuse[kEsp32Rev1Word] |= 1u << 20;
    c.registers[kEsp32ApbDateReg] = revision >= 3 ? 0x80000000u | 0x16042000u : 0x16042000u;
    return c;
}

Config Config::esp32s2(uint8_t package, bool nativeUsb, uint32_t flashSize) {
    Config c = familyConfig(Flavour::Esp32S2, flashSize);
    setPackage(c, package);
    c.nativeUsb = nativeUsb;
    return c;
}

Config Config::esp32s3beta2(uint32_t flashSize) {
    return familyConfig(Flavour::Esp32S3Beta2, flashSize);
}

Config Config::esp32c3(uint8_t package, uint32_t flashSize) {
    Config c = familyConfig(Flavour::Esp32C3, flashSize);
    setPackage(c, package);
    return c;
}

} // namespace vchip
