#pragma once
// The ESP32-C3 (RISC-V): its own registers and efuse layout, a fixed 40 MHz
// crystal, and the boot image at flash offset 0.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "romlink/chips/ESP32.h"

namespace romlink {

class ESP32C3ROM : public ESP32ROM {
public:
    explicit ESP32C3ROM(SerialPortPtr port, int baud = ESP_ROM_BAUD, bool trace_enabled = false,
                        LinkContext ctx = {});
    explicit ESP32C3ROM(const std::string& port = DEFAULT_PORT, int baud = ESP_ROM_BAUD,
                        bool trace_enabled = false, LinkContext ctx = {});

    // ---- class constants --------------------------------------------------
    static constexpr const char* NAME = "ESP32-C3";
    static constexpr uint32_t MAGIC_VALUE = 0x6921506F;

    std::string CHIP_NAME() const override { return NAME; }
    std::optional<uint32_t> CHIP_DETECT_MAGIC_VALUE() const override { return MAGIC_VALUE; }
    uint32_t UART_DATE_REG_ADDR() const override { return 0x6000007C; }
    bool ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD() const override { return true; }
    bool ROM_ENCRYPTS_PLAIN_FLASH_DATA() const override { return true; }
    StubFactory STUB_CLASS() const override;

    // SPI1, the controller user commands go through, at 0x60002000 with W0
    // at +0x58 on every production C3 (esp-idf soc/esp32c3 reg_base.h and
    // spi_mem_reg.h): confirmed. 0x3F402000 with W0 at +0xA8 is the layout of
    // a pre-production S2 and no address of the C3 at all: any access there
    // faults and the loader dies.
    uint32_t SPI_REG_BASE() const override { return 0x60002000; }
    uint32_t SPI_USR_OFFS() const override { return 0x18; }
    uint32_t SPI_USR1_OFFS() const override { return 0x1C; }
    uint32_t SPI_USR2_OFFS() const override { return 0x20; }
    std::optional<uint32_t> SPI_MOSI_DLEN_OFFS() const override { return 0x24; }
    std::optional<uint32_t> SPI_MISO_DLEN_OFFS() const override { return 0x28; }
    uint32_t SPI_W0_OFFS() const override { return 0x58; }

    virtual uint32_t MAC_EFUSE_REG() const { return 0x60008844; }
    virtual uint32_t EFUSE_BASE() const { return 0x60008800; }
    uint32_t FLASH_ENCRYPTED_WRITE_ALIGN() const override { return 16; }
    bool ESP32_EFUSE_WORDS() const override { return false; }
    std::optional<uint32_t> EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG() const override { return std::nullopt; }

    // ---- operations -------------------------------------------------------
    // Package version 0-7: bits 21-23 of the efuse word at EFUSE_BASE + 0x50
    // (bit 24 belongs to the block's version; esp-idf efuse table).
    uint32_t get_pkg_version() override;
    // "ESP32-C3" for package 0, else "unknown ESP32-C3".
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override { return {"Wi-Fi", "BLE"}; }
    int get_crystal_freq() override { return 40; }
    void override_vddsdio(const std::string& new_voltage) override;
    Bytes read_mac() override;

protected:
    ESP32C3ROM(const ESPLoader& rom_loader, TakeOver take_over) : ESP32ROM(rom_loader, take_over) {}
};

class ESP32C3StubLoader : public ESP32FamilyStub<ESP32C3ROM> {
public:
    using ESP32FamilyStub::ESP32FamilyStub;
};

} // namespace romlink
