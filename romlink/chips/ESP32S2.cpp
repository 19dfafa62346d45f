/*
 * Adapts the ESP32 loader to the S2's efuse registers and to a chip that may be connected through
 * its own USB port. uses_usb detects that port and remembers the answer, which then sets the block
 * sizes after connecting and in the stub loader. It also decides how a hard reset runs: over USB
 * the strapping state is checked first, and the line pulse is slower.
 */
#include "romlink/chips/ESP32S2.h"

#include <cstdlib>

namespace romlink {
namespace {
uint32_t bits(uint32_t word, int low, int count) {
    return (word >> low) & ((1u << count) - 1);
}

constexpr uint32_t PKG_VERSION_OFFS = 0x50;
// Efuse block 2 version, bits 4-6 of the word at efuse base + 0x5C + 4 * 4;
// version 1 holds the ADC and temperature sensor calibration.
constexpr uint32_t BLK2_VERSION_OFFS = 0x5C + 4 * 4;
constexpr uint32_t BLK2_VERSION_WITH_CALIBRATION = 1;

// Where one key block's four-bit purpose sits: a register address and the lowest bit of the field.
struct KeyPurposeField {
    uint32_t reg;
    int shift;
};
// Purpose fields of key blocks 0-5.
constexpr KeyPurposeField KEY_PURPOSE_FIELDS[] = {
    {0x3F41A034, 24}, {0x3F41A034, 28}, {0x3F41A038, 0}, {0x3F41A038, 4}, {0x3F41A038, 8}, {0x3F41A038, 12},
};
constexpr int KEY_BLOCKS = 6;
} // namespace

ESP32S2ROM::ESP32S2ROM(SerialPortPtr port, int baud, bool trace_enabled, LinkContext ctx)
    : ESP32ROM(std::move(port), baud, trace_enabled, std::move(ctx)) {}

ESP32S2ROM::ESP32S2ROM(const std::string& port, int baud, bool trace_enabled, LinkContext ctx)
    : ESP32ROM(port, baud, trace_enabled, std::move(ctx)) {}

ESP32S2ROM::ESP32S2ROM(const ESPLoader& rom_loader, TakeOver take_over) : ESP32ROM(rom_loader, take_over) {
    // Carries over what the ROM loader already found out, so the stub need not read the register
    // again. The cast gives null for a loader of another class, and the answer then stays open
    // until uses_usb is called.
    if (const auto* s2 = dynamic_cast<const ESP32S2ROM*>(&rom_loader))
        _uses_usb = s2->_uses_usb;
}

ESPLoader::StubFactory ESP32S2ROM::STUB_CLASS() const {
    return stub_factory<ESP32S2ROM, ESP32S2StubLoader>();
}

uint32_t ESP32S2ROM::get_pkg_version() {
    return bits(read_reg(EFUSE_BASE() + PKG_VERSION_OFFS), 21, 4);
}

std::string ESP32S2ROM::get_chip_description() {
    switch (get_pkg_version()) {
    case 0:
        return "ESP32-S2";
    case 1:
        return "ESP32-S2FH16";
    case 2:
        return "ESP32-S2FH32";
    default:
        return "unknown ESP32-S2";
    }
}

std::vector<std::string> ESP32S2ROM::get_chip_features() {
    std::vector<std::string> features = {"WiFi"};
    if (secure_download_mode)
        features.push_back("Secure Download Mode Enabled");
    switch (get_pkg_version()) {
    case 1:
        features.insert(features.end(), {"Embedded 2MB Flash", "105C temp rating"});
        break;
    case 2:
        features.insert(features.end(), {"Embedded 4MB Flash", "105C temp rating"});
        break;
    default:
        break;
    }
    // Three bits from bit 4 up are compared as a number, so a later version such as 2 does not
    // report calibration.
    if (bits(read_reg(EFUSE_BASE() + BLK2_VERSION_OFFS), 4, 3) == BLK2_VERSION_WITH_CALIBRATION)
        features.push_back("ADC and temperature sensor calibration in BLK2 of efuse");
    return features;
}

void ESP32S2ROM::override_vddsdio(const std::string& /*new_voltage*/) {
    throw NotImplementedInROMError("VDD_SDIO overrides are not supported for ESP32-S2");
}

Bytes ESP32S2ROM::read_mac() {
    return read_mac_words(MAC_EFUSE_REG());
}

uint32_t ESP32S2ROM::get_key_block_purpose(int key_block) {
    // The check keeps the table index in bounds. Block 3, for example, reads bits 4-7 of
    // 0x3F41A038.
    if (key_block < 0 || key_block >= KEY_BLOCKS)
        throw FatalError("Valid key block numbers must be in range 0-5");
    const KeyPurposeField& field = KEY_PURPOSE_FIELDS[key_block];
    return bits(read_reg(field.reg), field.shift, 4);
}

bool ESP32S2ROM::is_flash_encryption_key_valid() {
    // A 256-bit key takes two blocks, so one half alone does not count. The halves may lie in any
    // two blocks and in either order, which is why all blocks are scanned before deciding; a
    // single 128-bit key block is enough.
    bool aes256_first = false, aes256_second = false, aes128 = false;
    for (int block = 0; block < KEY_BLOCKS; ++block) {
        const uint32_t purpose = get_key_block_purpose(block);
        aes256_first |= purpose == PURPOSE_VAL_XTS_AES256_KEY_1;
        aes256_second |= purpose == PURPOSE_VAL_XTS_AES256_KEY_2;
        aes128 |= purpose == PURPOSE_VAL_XTS_AES128_KEY;
    }
    return aes128 || (aes256_first && aes256_second);
}

bool ESP32S2ROM::uses_usb() {
    // Secure download mode answers false before any register is read, and this answer is not
    // remembered.
    if (secure_download_mode)
        return false;
    if (!_uses_usb) {
        // Only the low byte holds the device number. The register is read once, and later calls
        // use the stored result.
        const uint32_t device = read_reg(UARTDEV_BUF_NO) & 0xFF;
        _uses_usb = device == UARTDEV_BUF_NO_USB || device == UARTDEV_BUF_NO_USB_OTG;
    }
    return *_uses_usb;
}

void ESP32S2ROM::_post_connect() {
    // The ROM loader's flash blocks stay 0x400 over USB too.
    if (uses_usb())
        ESP_RAM_BLOCK = USB_RAM_BLOCK;
}

void ESP32S2ROM::_check_if_can_reset() {
    if (std::getenv("ROMLINK_TESTING")) {
        console("ROMLINK_TESTING is set, ignoring strapping mode check\n");
        return;
    }
    const uint32_t strap = read_reg(GPIO_STRAP_REG);
    const uint32_t option1 = read_reg(RTC_CNTL_OPTION1_REG);
    // The reset is refused only when both hold: the strapping bits do not select SPI boot, and
    // download boot was not forced through the option register. If either bit group is non-zero,
    // the reset goes ahead.
    if ((strap & GPIO_STRAP_SPI_BOOT_MASK) == 0 && (option1 & RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK) == 0) {
        const std::string first =
            strformat("%s chip was placed into download mode using GPIO0.", get_chip_description());
        const std::string second =
            "romlink can not exit the download mode over USB. To run the app, reset the chip "
            "manually.";
        console("ERROR: " + first + "\n" + second +
                "\nTo suppress this error, set --after option to 'no_reset'.\n");
        // A failure of this operation, not the end of the program: the
        // caller (a window, a job) decides what happens next.
        throw FatalError(first + " " + second);
    }
}

void ESP32S2ROM::hard_reset() {
    const bool usb = uses_usb();
    // The check must come before the pulse: when it throws, the control lines have not been
    // touched.
    if (usb)
        _check_if_can_reset();
    // The USB port needs time to see the line change; a bridge resets at once.
    const double pause = usb ? 0.2 : 0.0;
    reset_pulse(pause, pause);
}

ESP32S2StubLoader::ESP32S2StubLoader(const ESP32S2ROM& rom_loader) : ESP32FamilyStub(rom_loader) {
    // Must run after the base constructor, which sets the flash block size to 0x4000. Over USB
    // both RAM and flash blocks take the USB size, unlike in the ROM loader, where only the RAM
    // block changes.
    if (uses_usb()) {
        ESP_RAM_BLOCK = USB_RAM_BLOCK;
        FLASH_WRITE_SIZE = USB_RAM_BLOCK;
    }
}

} // namespace romlink
