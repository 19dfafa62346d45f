#pragma once
// The ESP32: the client of the chip's ROM serial loader and of the flasher
// stub that replaces it. ESP32ROM is also the base of the newer family
// members (ESP32-S2, ESP32-S3 beta 2, ESP32-C3), which take over whatever
// they do not replace.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "romlink/ESPLoader.h"
#include "romlink/chips/ChipTables.h"

namespace romlink {

class ESP32ROM : public ESPLoader {
public:
    explicit ESP32ROM(SerialPortPtr port, int baud = ESP_ROM_BAUD, bool trace_enabled = false,
                      LinkContext ctx = {});
    explicit ESP32ROM(const std::string& port = DEFAULT_PORT, int baud = ESP_ROM_BAUD,
                      bool trace_enabled = false, LinkContext ctx = {});

    // ---- class constants --------------------------------------------------
    static constexpr const char* NAME = "ESP32";
    static constexpr uint32_t MAGIC_VALUE = 0x00F01D83;

    std::string CHIP_NAME() const override { return NAME; }
    bool IS_ESP32_FAMILY() const override { return true; }
    // The family's ROM loaders end every answer with 4 status bytes.
    int STATUS_BYTES_LENGTH() const override { return 4; }
    std::optional<uint32_t> CHIP_DETECT_MAGIC_VALUE() const override { return MAGIC_VALUE; }
    std::optional<uint32_t> UART_CLKDIV_REG() const override { return 0x3FF40014; }
    int XTAL_CLK_DIVIDER() const override { return 1; }
    StubFactory STUB_CLASS() const override;

    // Chip number in the extended header of an application image, and the
    // flash-mapped instruction and data windows: for this class and the
    // newer family members alike from the chip facts (romlink/facts/).
    virtual int IMAGE_CHIP_ID() const { return facts_of(CHIP_NAME()).image_chip_id; }
    virtual uint32_t IROM_MAP_START() const { return facts_of(CHIP_NAME()).irom.start; }
    virtual uint32_t IROM_MAP_END() const { return facts_of(CHIP_NAME()).irom.end; }
    virtual uint32_t DROM_MAP_START() const { return facts_of(CHIP_NAME()).drom.start; }
    virtual uint32_t DROM_MAP_END() const { return facts_of(CHIP_NAME()).drom.end; }

    uint32_t SPI_REG_BASE() const override { return 0x3FF42000; }
    uint32_t SPI_USR_OFFS() const override { return 0x1C; }
    uint32_t SPI_USR1_OFFS() const override { return 0x20; }
    uint32_t SPI_USR2_OFFS() const override { return 0x24; }
    std::optional<uint32_t> SPI_MOSI_DLEN_OFFS() const override { return 0x28; }
    std::optional<uint32_t> SPI_MISO_DLEN_OFFS() const override { return 0x2C; }
    uint32_t SPI_W0_OFFS() const override { return 0x80; }

    // Efuse word n is read at EFUSE_RD_REG_BASE + 4n.
    virtual uint32_t EFUSE_RD_REG_BASE() const { return 0x3FF5A000; }
    // Whether the ESP32's efuse word layout (package, revision, flash
    // encryption key and configuration) applies. The newer chips keep those
    // facts elsewhere; the questions are refused there (NotSupportedError)
    // rather than answered from the wrong registers.
    virtual bool ESP32_EFUSE_WORDS() const { return true; }
    // None: the chip's register for it is not known.
    virtual std::optional<uint32_t> EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG() const { return 0x3FF5A018; }
    virtual uint32_t EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT() const { return 0x80; }
    // System registers; the APB control date word (revision bit 2) is at +0x7C.
    virtual uint32_t DR_REG_SYSCON_BASE() const { return 0x3FF66000; }

    // The flash layout of the family member, from the chip facts.
    const FlashSizeTable& FLASH_SIZES() const override { return flash_size_table(CHIP_NAME()); }
    uint32_t BOOTLOADER_FLASH_OFFSET() const override { return facts_of(CHIP_NAME()).boot_offset; }
    const MemoryMap& MEMORY_MAP() const override { return facts_of(CHIP_NAME()).memory_map; }
    virtual const std::vector<std::string>& OVERRIDE_VDDSDIO_CHOICES() const;
    // Alignment in bytes of the address and length of an encrypted write.
    virtual uint32_t FLASH_ENCRYPTED_WRITE_ALIGN() const { return 32; }

    // ---- operations -------------------------------------------------------
    // True when the flash encryption key is programmed or read-protected.
    virtual bool is_flash_encryption_key_valid();
    // The 4-bit flash encryption configuration, 0xF when read-protected;
    // nothing when the chip has none to check.
    virtual std::optional<uint32_t> get_flash_crypt_config();
    virtual bool get_encrypted_download_disabled();
    // Package version 0-15.
    virtual uint32_t get_pkg_version();
    // Chip revision 0-3.
    virtual int get_chip_revision();
    // The package name and the revision, e.g. "ESP32-D0WD-V3 (revision 3)".
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    uint32_t read_efuse(int n);
    Bytes read_mac() override;
    // "1.8V", "1.9V" or "OFF" (any case).
    void override_vddsdio(const std::string& new_voltage) override;
    Bytes read_flash_slow(uint32_t offset, uint32_t length, const ProgressFn& progress_fn = {}) override;

protected:
    ESP32ROM(const ESPLoader& rom_loader, TakeOver take_over) : ESPLoader(rom_loader, take_over) {}
    // The newer chips' MAC: words m0 at mac_efuse_reg and m1 after it, read
    // in this order; bytes 1 and 0 of m1, then m0 from its top byte down.
    Bytes read_mac_words(uint32_t mac_efuse_reg);
    // NotSupportedError naming function unless ESP32_EFUSE_WORDS().
    void check_esp32_efuse_words(const std::string& function) const;
};

// The stub classes of the family: 2 status bytes, 16 KB flash blocks, built
// from the ROM loader object they take over.
template <class Rom> class ESP32FamilyStub : public Rom {
public:
    static constexpr uint32_t STUB_FLASH_WRITE_SIZE = 0x4000;

    explicit ESP32FamilyStub(const Rom& rom_loader) : Rom(rom_loader, ESPLoader::TakeOver{}) {
        this->FLASH_WRITE_SIZE = STUB_FLASH_WRITE_SIZE;
    }
    bool IS_STUB() const override { return true; }
    int STATUS_BYTES_LENGTH() const override { return 2; }
};

class ESP32StubLoader : public ESP32FamilyStub<ESP32ROM> {
public:
    using ESP32FamilyStub::ESP32FamilyStub;
};

// The STUB_CLASS factory of a ROM class whose stub class is Stub.
template <class Rom, class Stub> ESPLoader::StubFactory stub_factory() {
    return [](const ESPLoader& rom_loader) -> LoaderPtr {
        return std::make_unique<Stub>(dynamic_cast<const Rom&>(rom_loader));
    };
}

} // namespace romlink
