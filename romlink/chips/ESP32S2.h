#pragma once
// The ESP32-S2: its own registers and efuse layout, a fixed 40 MHz crystal,
// and the chip's own USB port, over which the ROM loader and the stub take
// smaller blocks and a reset must first check the boot straps.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "romlink/chips/ESP32.h"

namespace romlink {

class ESP32S2ROM : public ESP32ROM {
public:
    explicit ESP32S2ROM(SerialPortPtr port, int baud = ESP_ROM_BAUD, bool trace_enabled = false,
                        LinkContext ctx = {});
    explicit ESP32S2ROM(const std::string& port = DEFAULT_PORT, int baud = ESP_ROM_BAUD,
                        bool trace_enabled = false, LinkContext ctx = {});

    // ---- class constants --------------------------------------------------
    static constexpr const char* NAME = "ESP32-S2";
    static constexpr uint32_t MAGIC_VALUE = 0x000007C6;

    std::string CHIP_NAME() const override { return NAME; }
    std::optional<uint32_t> CHIP_DETECT_MAGIC_VALUE() const override { return MAGIC_VALUE; }
    bool ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD() const override { return true; }
    bool ROM_ENCRYPTS_PLAIN_FLASH_DATA() const override { return true; }
    StubFactory STUB_CLASS() const override;

    uint32_t SPI_REG_BASE() const override { return 0x3F402000; }
    uint32_t SPI_USR_OFFS() const override { return 0x18; }
    uint32_t SPI_USR1_OFFS() const override { return 0x1C; }
    uint32_t SPI_USR2_OFFS() const override { return 0x20; }
    std::optional<uint32_t> SPI_MOSI_DLEN_OFFS() const override { return 0x24; }
    std::optional<uint32_t> SPI_MISO_DLEN_OFFS() const override { return 0x28; }
    uint32_t SPI_W0_OFFS() const override { return 0x58; }

    virtual uint32_t MAC_EFUSE_REG() const { return 0x3F41A044; }
    virtual uint32_t EFUSE_BASE() const { return 0x3F41A000; }
    uint32_t EFUSE_RD_REG_BASE() const override { return 0x3F41A030; }
    bool ESP32_EFUSE_WORDS() const override { return false; }
    std::optional<uint32_t> EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG() const override { return 0x3F41A030; }
    uint32_t EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT() const override { return 0x80000; }
    uint32_t FLASH_ENCRYPTED_WRITE_ALIGN() const override { return 16; }

    // Key purposes that make a flash encryption key.
    static constexpr uint32_t PURPOSE_VAL_XTS_AES256_KEY_1 = 2;
    static constexpr uint32_t PURPOSE_VAL_XTS_AES256_KEY_2 = 3;
    static constexpr uint32_t PURPOSE_VAL_XTS_AES128_KEY = 4;
    // ROM data word whose low byte names the serial device the ROM loader uses.
    static constexpr uint32_t UARTDEV_BUF_NO = 0x3FFFFD14;
    // The USB-OTG port's number there: 2 in older vendor headers, 3 in newer
    // ones (unconfirmed which the ROM stores; the S2 has no UART2, so both
    // mean USB). A board check: read the word through the chip's own USB.
    static constexpr uint32_t UARTDEV_BUF_NO_USB = 2;
    static constexpr uint32_t UARTDEV_BUF_NO_USB_OTG = 3;
    // Block size over the chip's own USB port (RAM and, for the stub, flash).
    static constexpr uint32_t USB_RAM_BLOCK = 0x800;
    static constexpr uint32_t GPIO_STRAP_REG = 0x3F404038;
    static constexpr uint32_t GPIO_STRAP_SPI_BOOT_MASK = 0x8;
    static constexpr uint32_t RTC_CNTL_OPTION1_REG = 0x3F408128;
    static constexpr uint32_t RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK = 0x1;

    // ---- operations -------------------------------------------------------
    // Package version 0-15: bits 21-24 of the efuse word at EFUSE_BASE + 0x50.
    uint32_t get_pkg_version() override;
    // "ESP32-S2", "ESP32-S2FH16", "ESP32-S2FH32" or "unknown ESP32-S2".
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    int get_crystal_freq() override { return 40; }
    void override_vddsdio(const std::string& new_voltage) override;
    Bytes read_mac() override;
    // This chip has no such configuration word: nothing to check.
    std::optional<uint32_t> get_flash_crypt_config() override { return std::nullopt; }
    // The 4-bit purpose of key block 0-5.
    uint32_t get_key_block_purpose(int key_block);
    bool is_flash_encryption_key_valid() override;
    // Whether the ROM loader talks over the chip's own USB port. Asked of the
    // chip once per connection (a stub connection keeps its ROM loader's
    // answer); false without asking in secure download mode.
    bool uses_usb();
    void _post_connect() override;
    // Over USB a reset cannot leave a download mode entered through the GPIO0
    // strap: FatalError then (the environment variable ROMLINK_TESTING skips
    // the check).
    void _check_if_can_reset();
    void hard_reset() override;

protected:
    ESP32S2ROM(const ESPLoader& rom_loader, TakeOver take_over);

private:
    std::optional<bool> _uses_usb;
};

class ESP32S2StubLoader : public ESP32FamilyStub<ESP32S2ROM> {
public:
    // Over the chip's own USB port the stub takes 2 KB RAM and flash blocks.
    explicit ESP32S2StubLoader(const ESP32S2ROM& rom_loader);
};

} // namespace romlink
