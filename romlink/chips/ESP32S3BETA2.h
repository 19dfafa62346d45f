/*
 * Adapts the ESP32 client to this chip by overriding its virtual addresses, offsets and flags, so
 * inherited code that asks for them gets this chip's values. Description, features and crystal
 * frequency are constants that cost no link traffic, while read_mac does go to the chip.
 */
#pragma once
// The ESP32-S3 beta 2 (an engineering sample of the ESP32-S3): its own
// registers and MAC words, a fixed 40 MHz crystal, no efuse description.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "romlink/chips/ESP32.h"

namespace romlink {

class ESP32S3BETA2ROM : public ESP32ROM {
public:
    explicit ESP32S3BETA2ROM(SerialPortPtr port, int baud = ESP_ROM_BAUD, bool trace_enabled = false,
                             LinkContext ctx = {});
    explicit ESP32S3BETA2ROM(const std::string& port = DEFAULT_PORT, int baud = ESP_ROM_BAUD,
                             bool trace_enabled = false, LinkContext ctx = {});

    // ---- class constants --------------------------------------------------
    static constexpr const char* NAME = "ESP32-S3(beta2)";
    static constexpr uint32_t MAGIC_VALUE = 0xEB004136;

    std::string CHIP_NAME() const override { return NAME; }
    std::optional<uint32_t> CHIP_DETECT_MAGIC_VALUE() const override { return MAGIC_VALUE; }
    uint32_t UART_DATE_REG_ADDR() const override { return 0x60000080; }
    bool ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD() const override { return true; }
    StubFactory STUB_CLASS() const override;

    uint32_t SPI_REG_BASE() const override { return 0x60002000; }
    // Offsets count from SPI_REG_BASE: 0x60002000 + 0x18 puts this register at 0x60002018.
    uint32_t SPI_USR_OFFS() const override { return 0x18; }
    uint32_t SPI_USR1_OFFS() const override { return 0x1C; }
    uint32_t SPI_USR2_OFFS() const override { return 0x20; }
    // A value here means separate data-length registers exist; the ESP8266 instead keeps both bit
    // counts in USER1.
    std::optional<uint32_t> SPI_MOSI_DLEN_OFFS() const override { return 0x24; }
    std::optional<uint32_t> SPI_MISO_DLEN_OFFS() const override { return 0x28; }
    uint32_t SPI_W0_OFFS() const override { return 0x58; }

    virtual uint32_t MAC_EFUSE_REG() const { return 0x6001A000; }
    // Declared by the chip's register map; no operation here reads it.
    virtual uint32_t EFUSE_REG_BASE() const { return 0x6001A030; }
    bool ESP32_EFUSE_WORDS() const override { return false; }
    // No value means no such register, so callers must test the optional before using it.
    std::optional<uint32_t> EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG() const override { return std::nullopt; }

    // ---- operations -------------------------------------------------------
    // Always "ESP32-S3(beta2)"; nothing is read.
    std::string get_chip_description() override { return NAME; }
    std::vector<std::string> get_chip_features() override { return {"WiFi", "BLE"}; }
    int get_crystal_freq() override { return 40; }
    void override_vddsdio(const std::string& new_voltage) override;
    Bytes read_mac() override;

protected:
    // Continues on the connection rom_loader already holds instead of opening a port; protected,
    // so only derived classes such as the stub can start this way.
    ESP32S3BETA2ROM(const ESPLoader& rom_loader, TakeOver take_over) : ESP32ROM(rom_loader, take_over) {}
};

// Adds only the inherited constructors, which the using line must name because C++ does not pass
// them on by itself.
class ESP32S3BETA2StubLoader : public ESP32FamilyStub<ESP32S3BETA2ROM> {
public:
    using ESP32FamilyStub::ESP32FamilyStub;
};

} // namespace romlink
