/*
 * Implements the ESP8266 and ESP8285 client on top of ESPLoader. Chip type, chip ID and MAC are
 * decoded from efuse words fetched with read_reg, and the flash setup calls branch on IS_STUB
 * because the ROM loader needs other handling than the stub. The stub subclass reuses this code
 * with its own erase size and write block size.
 */
#include "romlink/chips/ESP8266.h"

#include "romlink/payload.h"

namespace romlink {
namespace {
constexpr uint32_t EFUSE_WORD2_ADDR = 0x3FF00058;
// Bit 4 of word 0 or bit 80 (bit 16 of word 2): the flash is in the package.
constexpr unsigned ESP8285_EFUSE_BITS[] = {4, 80};

constexpr uint32_t SECTORS_PER_BLOCK = 16;

Bytes oui_bytes(uint32_t a, uint32_t b, uint32_t c) {
    return Bytes{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
}

uint32_t byte_of(uint32_t word, int index) {
    return (word >> (8 * index)) & 0xFF;
}
} // namespace

ESP8266ROM::ESP8266ROM(SerialPortPtr port, int baud, bool trace_enabled, LinkContext ctx)
    : ESPLoader(std::move(port), baud, trace_enabled, std::move(ctx)) {}

ESP8266ROM::ESP8266ROM(const std::string& port, int baud, bool trace_enabled, LinkContext ctx)
    : ESPLoader(port, baud, trace_enabled, std::move(ctx)) {}

ESPLoader::StubFactory ESP8266ROM::STUB_CLASS() const {
    return [](const ESPLoader& rom_loader) -> LoaderPtr {
        // The reference cast throws std::bad_cast if the loader belongs to another chip family.
        return std::make_unique<ESP8266StubLoader>(dynamic_cast<const ESP8266ROM&>(rom_loader));
    };
}

Efuse128 ESP8266ROM::get_efuses() {
    Efuse128 result;
    // Widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined.
    result.high = uint64_t(read_reg(ESP_OTP_MAC3())) << 32;
    result.high |= read_reg(EFUSE_WORD2_ADDR);
    result.low = uint64_t(read_reg(ESP_OTP_MAC1())) << 32;
    result.low |= read_reg(ESP_OTP_MAC0());
    return result;
}

std::string ESP8266ROM::get_chip_description() {
    const Efuse128 efuses = get_efuses();
    for (unsigned bit : ESP8285_EFUSE_BITS)
        if (efuses.bit(bit))
            return "ESP8285";
    return "ESP8266EX";
}

std::vector<std::string> ESP8266ROM::get_chip_features() {
    std::vector<std::string> features = {"WiFi"};
    if (get_chip_description() == "ESP8285")
        features.push_back("Embedded Flash");
    return features;
}

void ESP8266ROM::flash_spi_attach(uint32_t hspi_arg) {
    if (IS_STUB()) {
        ESPLoader::flash_spi_attach(hspi_arg);
        return;
    }
    // An empty flash begin makes the ROM loader attach the flash.
    flash_begin(0, 0);
}

void ESP8266ROM::flash_set_parameters(uint32_t size) {
    if (IS_STUB())
        ESPLoader::flash_set_parameters(size);
    // The ROM loader takes no flash parameters.
}

uint32_t ESP8266ROM::chip_id() {
    uint32_t w0 = read_reg(ESP_OTP_MAC0());
    uint32_t w1 = read_reg(ESP_OTP_MAC1());
    // The top byte of w0 lands below the low 24 bits of w1: 0x12000000 and 0x00ABCDEF give
    // 0xABCDEF12.
    return (w0 >> 24) | ((w1 & 0xFFFFFF) << 8);
}

Bytes ESP8266ROM::read_mac() {
    uint32_t w0 = read_reg(ESP_OTP_MAC0());
    uint32_t w1 = read_reg(ESP_OTP_MAC1());
    uint32_t w3 = read_reg(ESP_OTP_MAC3());
    Bytes oui;
    // A nonzero word 3 holds the vendor prefix itself; otherwise byte 2 of word 1 selects a fixed
    // one.
    if (w3 != 0) {
        oui = oui_bytes(byte_of(w3, 2), byte_of(w3, 1), byte_of(w3, 0));
    } else if (byte_of(w1, 2) == 0) {
        oui = oui_bytes(0x18, 0xFE, 0x34);
    } else if (byte_of(w1, 2) == 1) {
        oui = oui_bytes(0xAC, 0xD0, 0x74);
    } else {
        throw FatalError("Unknown OUI");
    }
    // The last three bytes equal the low 24 bits of chip_id, highest byte first.
    return oui + oui_bytes(byte_of(w1, 1), byte_of(w1, 0), byte_of(w0, 3));
}

uint32_t ESP8266ROM::get_erase_size(uint32_t offset, uint32_t size) {
    // The ROM loader's erase at flash begin miscounts the sectors before the
    // next 64 KB boundary and erases more than it is given. This count,
    // worked back from that behaviour, makes it erase what is written.
    const uint32_t sector = FLASH_SECTOR_SIZE();
    uint32_t num_sectors = blocks_of(size, sector);
    uint32_t start_sector = offset / sector;
    // Sectors up to the next block boundary: start sector 1 gives 15, an aligned start gives 16,
    // not 0.
    uint32_t head_sectors = SECTORS_PER_BLOCK - (start_sector % SECTORS_PER_BLOCK);
    if (num_sectors < head_sectors)
        head_sectors = num_sectors;
    // Half the count, rounded up: 5 sectors from sector 0 cap the head at 5, and 5 < 10 returns 3
    // sectors.
    if (num_sectors < 2 * head_sectors)
        return (num_sectors + 1) / 2 * sector;
    // 40 sectors from sector 0 return 40 - 16 = 24; a count of 0 also ends here and returns 0.
    return (num_sectors - head_sectors) * sector;
}

void ESP8266ROM::override_vddsdio(const std::string& /*new_voltage*/) {
    throw NotImplementedInROMError("Overriding VDDSDIO setting only applies to ESP32");
}

ESP8266StubLoader::ESP8266StubLoader(const ESP8266ROM& rom_loader) : ESP8266ROM(rom_loader, TakeOver{}) {
    // Set in the body because an initialiser list cannot name an inherited member.
    FLASH_WRITE_SIZE = STUB_FLASH_WRITE_SIZE;
}

uint32_t ESP8266StubLoader::get_erase_size(uint32_t /*offset*/, uint32_t size) {
    return size;
}

} // namespace romlink
