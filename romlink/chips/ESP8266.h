#pragma once
// The ESP8266 / ESP8285 family: the client of the chip's mask-ROM loader and
// the client of the flasher stub that replaces it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "romlink/ESPLoader.h"
#include "romlink/chips/ChipTables.h"

namespace romlink {

// The four efuse words as one 128-bit value (word 0 lowest), kept in two
// halves so no compiler extension is needed.
struct Efuse128 {
    uint64_t low = 0;  // words 1 (high half) and 0
    uint64_t high = 0; // words 3 (high half) and 2
    bool bit(unsigned n) const { return ((n < 64 ? low >> n : high >> (n - 64)) & 1) != 0; }
};

class ESP8266ROM : public ESPLoader {
public:
    explicit ESP8266ROM(SerialPortPtr port, int baud = ESP_ROM_BAUD, bool trace_enabled = false,
                        LinkContext ctx = {});
    explicit ESP8266ROM(const std::string& port = DEFAULT_PORT, int baud = ESP_ROM_BAUD,
                        bool trace_enabled = false, LinkContext ctx = {});

    // ---- class constants --------------------------------------------------
    static constexpr const char* NAME = "ESP8266";
    static constexpr uint32_t MAGIC_VALUE = 0xFFF0C101;

    std::string CHIP_NAME() const override { return NAME; }
    std::optional<uint32_t> CHIP_DETECT_MAGIC_VALUE() const override { return MAGIC_VALUE; }
    std::optional<uint32_t> UART_CLKDIV_REG() const override { return 0x60000014; }
    int XTAL_CLK_DIVIDER() const override { return 2; }
    StubFactory STUB_CLASS() const override;

    virtual uint32_t ESP_OTP_MAC0() const { return 0x3FF00050; }
    virtual uint32_t ESP_OTP_MAC1() const { return 0x3FF00054; }
    virtual uint32_t ESP_OTP_MAC3() const { return 0x3FF0005C; }

    // SPI flash controller. This chip has no separate data-length registers:
    // both bit counts live in USER1.
    uint32_t SPI_REG_BASE() const override { return 0x60000200; }
    uint32_t SPI_USR_OFFS() const override { return 0x1C; }
    uint32_t SPI_USR1_OFFS() const override { return 0x20; }
    uint32_t SPI_USR2_OFFS() const override { return 0x24; }
    uint32_t SPI_W0_OFFS() const override { return 0x40; }

    // The family's flash layout, from the chip facts (romlink/facts/).
    const FlashSizeTable& FLASH_SIZES() const override { return flash_size_table(CHIP_NAME()); }
    uint32_t BOOTLOADER_FLASH_OFFSET() const override { return facts_of(CHIP_NAME()).boot_offset; }
    const MemoryMap& MEMORY_MAP() const override { return facts_of(CHIP_NAME()).memory_map; }
    // The flash-mapped instruction window.
    virtual uint32_t IROM_MAP_START() const { return facts_of(CHIP_NAME()).irom.start; }
    virtual uint32_t IROM_MAP_END() const { return facts_of(CHIP_NAME()).irom.end; }

    // ---- operations -------------------------------------------------------
    // Reads the words at 0x3FF0005C, ...58, ...54, ...50, in this order.
    Efuse128 get_efuses();
    // "ESP8285" (embedded flash) or "ESP8266EX".
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    // The ROM loader attaches the flash when a write begins, so attaching is
    // an empty flash begin; it takes no parameters. The stub gets the
    // generic commands.
    void flash_spi_attach(uint32_t hspi_arg) override;
    void flash_set_parameters(uint32_t size) override;
    uint32_t chip_id() override;
    // FatalError "Unknown OUI" for an OTP without a known vendor prefix.
    Bytes read_mac() override;
    // The erase size that makes the ROM loader erase what is written (see
    // the .cpp for why it is not simply the size).
    uint32_t get_erase_size(uint32_t offset, uint32_t size) override;
    // Always refused: there is no flash supply regulator to set.
    void override_vddsdio(const std::string& new_voltage) override;

protected:
    ESP8266ROM(const ESPLoader& rom_loader, TakeOver take_over) : ESPLoader(rom_loader, take_over) {}
};

class ESP8266StubLoader : public ESP8266ROM {
public:
    static constexpr uint32_t STUB_FLASH_WRITE_SIZE = 0x4000;

    // Takes over the ROM loader's port (as it is), secure download flag and
    // trace setting, and discards pending input.
    explicit ESP8266StubLoader(const ESP8266ROM& rom_loader);

    bool IS_STUB() const override { return true; }
    // The stub erases exactly what it is asked to.
    uint32_t get_erase_size(uint32_t offset, uint32_t size) override;
};

} // namespace romlink
