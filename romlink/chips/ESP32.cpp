/*
 * Identifies an ESP32 and works on it through register reads and loader commands. Package,
 * revision and feature queries decode single bits of efuse words, which read_efuse fetches from
 * the chip again on each call. Queries tied to this chip's own efuse layout first pass
 * check_esp32_efuse_words, so a derived chip with another layout gets an exception instead of a
 * wrong answer. The remaining operations assemble the MAC, set the flash supply regulator and read
 * flash in small blocks.
 */
#include "romlink/chips/ESP32.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "romlink/payload.h"

namespace romlink {
namespace {
uint32_t bit(uint32_t word, int n) {
    return (word >> n) & 1u;
}

// Count must stay below 32, since a shift by the full word width is undefined. For example,
// bits(0xA00, 9, 3) is 5.
uint32_t bits(uint32_t word, int low, int count) {
    return (word >> low) & ((1u << count) - 1);
}

// Efuse word 3.
constexpr int W3_SINGLE_CORE = 0;
constexpr int W3_BT_DISABLED = 1;
// The package number is split: its top bit sits in bit 2, its lower three in bits 9-11.
constexpr int W3_PKG_BIT3 = 2;
constexpr int W3_PKG_LOW = 9;
constexpr int W3_CPU_FREQ_LOW = 12;
constexpr int W3_CPU_FREQ_RATED = 13;
constexpr int W3_BLK3_PARTIAL = 14;
constexpr int W3_REV_BIT0 = 15;
// Efuse word 5 and the APB control date word.
constexpr int W5_REV_BIT1 = 20;
constexpr int APB_DATE_REV_BIT2 = 31;
constexpr uint32_t APB_CTRL_DATE_OFFS = 0x7C;
// Efuse word 0.
constexpr int W0_KEY1_READ_PROTECTED = 16;
constexpr int W0_CRYPT_CONFIG_READ_PROTECTED = 19;
constexpr int KEY_BLOCK1_FIRST_WORD = 14;
constexpr int KEY_BLOCK1_LAST_WORD = 20;

// The flash supply regulator: RTC SDIO configuration register and its bits.
constexpr uint32_t RTC_CNTL_SDIO_CONF_REG = 0x3FF48074;
constexpr uint32_t RTC_CNTL_XPD_SDIO_REG = 0x80000000;
constexpr uint32_t RTC_CNTL_DREFH_SDIO_M = 0x60000000;
constexpr uint32_t RTC_CNTL_DREFM_SDIO_M = 0x18000000;
constexpr uint32_t RTC_CNTL_DREFL_SDIO_M = 0x06000000;
constexpr uint32_t RTC_CNTL_SDIO_FORCE = 0x00400000;
constexpr uint32_t RTC_CNTL_SDIO_PD_EN = 0x00200000;

constexpr uint32_t SLOW_READ_BLOCK = 64;
constexpr uint32_t PROGRESS_STEP = 1024;

std::string upper(std::string text) {
    // Taking unsigned char matters because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}
} // namespace

ESP32ROM::ESP32ROM(SerialPortPtr port, int baud, bool trace_enabled, LinkContext ctx)
    : ESPLoader(std::move(port), baud, trace_enabled, std::move(ctx)) {}

ESP32ROM::ESP32ROM(const std::string& port, int baud, bool trace_enabled, LinkContext ctx)
    : ESPLoader(port, baud, trace_enabled, std::move(ctx)) {}

ESPLoader::StubFactory ESP32ROM::STUB_CLASS() const {
    // A derived chip's loader would also pass the factory's cast to ESP32ROM and end up with this
    // stub class, so a chip with its own stub must override STUB_CLASS.
    return stub_factory<ESP32ROM, ESP32StubLoader>();
}

const std::vector<std::string>& ESP32ROM::OVERRIDE_VDDSDIO_CHOICES() const {
    static const std::vector<std::string> choices = {"1.8V", "1.9V", "OFF"};
    return choices;
}

uint32_t ESP32ROM::read_efuse(int n) {
    return read_reg(EFUSE_RD_REG_BASE() + 4 * static_cast<uint32_t>(n));
}

void ESP32ROM::check_esp32_efuse_words(const std::string& function) const {
    if (!ESP32_EFUSE_WORDS())
        throw NotSupportedError(*this, function);
}

bool ESP32ROM::is_flash_encryption_key_valid() {
    check_esp32_efuse_words("is_flash_encryption_key_valid");
    // A read-protected key counts as set without looking at its words.
    if (bit(read_efuse(0), W0_KEY1_READ_PROTECTED))
        return true;
    for (int n = KEY_BLOCK1_FIRST_WORD; n <= KEY_BLOCK1_LAST_WORD; ++n)
        if (read_efuse(n) != 0)
            return true;
    return false;
}

std::optional<uint32_t> ESP32ROM::get_flash_crypt_config() {
    check_esp32_efuse_words("get_flash_crypt_config");
    // The configuration is taken from the top four bits of word 5 only while it is readable;
    // otherwise all four bits are reported as set.
    if (bit(read_efuse(0), W0_CRYPT_CONFIG_READ_PROTECTED) == 0)
        return bits(read_efuse(5), 28, 4);
    return 0xF;
}

bool ESP32ROM::get_encrypted_download_disabled() {
    // A chip without a known register gets an exception, because returning false would claim that
    // encrypted download is enabled.
    const std::optional<uint32_t> reg = EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG();
    if (!reg)
        throw NotSupportedError(*this, "get_encrypted_download_disabled");
    return (read_reg(*reg) & EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT()) != 0;
}

uint32_t ESP32ROM::get_pkg_version() {
    check_esp32_efuse_words("get_pkg_version");
    const uint32_t w3 = read_efuse(3);
    // With 1 in bits 9-11 and bit 2 set, the result is 1 + 8 = 9.
    return bits(w3, W3_PKG_LOW, 3) + 8 * bit(w3, W3_PKG_BIT3);
}

int ESP32ROM::get_chip_revision() {
    check_esp32_efuse_words("get_chip_revision");
    const uint32_t w3 = read_efuse(3);
    const uint32_t w5 = read_efuse(5);
    const uint32_t apb_date = read_reg(DR_REG_SYSCON_BASE() + APB_CTRL_DATE_OFFS);
    // The three revision bits count upwards rather than forming a binary number: the first clear
    // one ends the count. Bits 0 and 1 set with bit 2 clear give 2, while a clear bit 0 gives 0
    // whatever the others hold.
    if (!bit(w3, W3_REV_BIT0))
        return 0;
    if (!bit(w5, W5_REV_BIT1))
        return 1;
    if (!bit(apb_date, APB_DATE_REV_BIT2))
        return 2;
    return 3;
}

std::string ESP32ROM::get_chip_description() {
    const uint32_t pkg = get_pkg_version();
    const int revision = get_chip_revision();
    const bool single_core = bit(read_efuse(3), W3_SINGLE_CORE);
    std::string name;
    switch (pkg) {
    case 0:
        name = single_core ? "ESP32-S0WDQ6" : "ESP32-D0WDQ6";
        break;
    case 1:
        name = single_core ? "ESP32-S0WD" : "ESP32-D0WD";
        break;
    case 2:
        name = "ESP32-D2WD";
        break;
    case 4:
        name = "ESP32-U4WDH";
        break;
    case 5:
        // This package number covers two products, which only the revision tells apart.
        name = revision == 3 ? "ESP32-PICO-V3" : "ESP32-PICO-D4";
        break;
    case 6:
        name = "ESP32-PICO-V3-02";
        break;
    default:
        name = "unknown ESP32";
        break;
    }
    // A prefix test, so both dual-core names match: "ESP32-D0WDQ6" becomes "ESP32-D0WDQ6-V3".
    // Single-core and PICO names stay as they are.
    if (revision == 3 && name.rfind("ESP32-D0WD", 0) == 0)
        name += "-V3";
    return strformat("%s (revision %d)", name, revision);
}

std::vector<std::string> ESP32ROM::get_chip_features() {
    std::vector<std::string> features = {"WiFi"};
    const uint32_t w3 = read_efuse(3);
    if (!bit(w3, W3_BT_DISABLED))
        features.push_back("BT");
    features.push_back(bit(w3, W3_SINGLE_CORE) ? "Single Core" : "Dual Core");
    // The speed is listed only when the rated bit is set; without it the low-frequency bit is
    // ignored.
    if (bit(w3, W3_CPU_FREQ_RATED))
        features.push_back(bit(w3, W3_CPU_FREQ_LOW) ? "160MHz" : "240MHz");
    const uint32_t pkg = get_pkg_version();
    if (pkg == 2 || pkg == 4 || pkg == 5 || pkg == 6)
        features.push_back("Embedded Flash");
    if (pkg == 6)
        features.push_back("Embedded PSRAM");
    if (bits(read_efuse(4), 8, 5) != 0)
        features.push_back("VRef calibration in efuse");
    if (bit(w3, W3_BLK3_PARTIAL))
        features.push_back("BLK3 partially reserved");
    static const char* const coding_schemes[] = {"None", "3/4", "Repeat (UNSUPPORTED)", "Invalid"};
    // Two bits give 0-3, so the index cannot run past the four names.
    features.push_back(std::string("Coding Scheme ") + coding_schemes[bits(read_efuse(6), 0, 2)]);
    return features;
}

Bytes ESP32ROM::read_mac() {
    const uint32_t w2 = read_efuse(2);
    const uint32_t w1 = read_efuse(1);
    Bytes mac;
    // The MAC starts in the low half of word 2 and goes on from the top byte of word 1. With w2 =
    // 0x0000240A and w1 = 0xC4112233 the bytes are 24 0A C4 11 22 33.
    for (uint32_t b : {w2 >> 8, w2, w1 >> 24, w1 >> 16, w1 >> 8, w1})
        mac.push_back(static_cast<char>(b & 0xFF));
    return mac;
}

Bytes ESP32ROM::read_mac_words(uint32_t mac_efuse_reg) {
    const uint32_t m0 = read_reg(mac_efuse_reg);
    const uint32_t m1 = read_reg(mac_efuse_reg + 4);
    Bytes mac;
    for (uint32_t b : {m1 >> 8, m1, m0 >> 24, m0 >> 16, m0 >> 8, m0})
        mac.push_back(static_cast<char>(b & 0xFF));
    return mac;
}

void ESP32ROM::override_vddsdio(const std::string& new_voltage) {
    const std::string voltage = upper(new_voltage);
    const auto& choices = OVERRIDE_VDDSDIO_CHOICES();
    if (std::find(choices.begin(), choices.end(), voltage) == choices.end())
        throw FatalError("The only accepted VDDSDIO overrides are '1.8V', '1.9V' and 'OFF'");
    // The register is written whole, not merged with its old content, so each bit left out here is
    // cleared. "OFF" keeps the force bit but leaves the regulator's power bit clear; "1.8V" adds
    // the power bit, and "1.9V" also sets all three reference fields.
    uint32_t value = RTC_CNTL_SDIO_FORCE | RTC_CNTL_SDIO_PD_EN;
    if (voltage != "OFF")
        value |= RTC_CNTL_XPD_SDIO_REG;
    if (voltage == "1.9V")
        value |= RTC_CNTL_DREFH_SDIO_M | RTC_CNTL_DREFM_SDIO_M | RTC_CNTL_DREFL_SDIO_M;
    write_reg(RTC_CNTL_SDIO_CONF_REG, value);
    consolef("VDDSDIO regulator set to %s\n", voltage);
}

Bytes ESP32ROM::read_flash_slow(uint32_t offset, uint32_t length, const ProgressFn& progress_fn) {
    Bytes data;
    data.reserve(length);
    while (data.size() < length) {
        const auto held = static_cast<uint32_t>(data.size());
        // The last block may be shorter: a length of 100 is read as 64 bytes and then 36. A length
        // of 0 sends no command and returns empty data.
        const uint32_t block_len = std::min(SLOW_READ_BLOCK, length - held);
        Bytes block =
            check_command("read flash block", ESP_READ_FLASH_SLOW, u32s({offset + held, block_len})).data;
        // A short block would shift all later data, so it ends the read; surplus bytes in an
        // answer are cut off below.
        if (block.size() < block_len)
            throw FatalError(strformat("Expected %d byte block, got %d bytes. Serial errors?",
                                       static_cast<int>(block_len), static_cast<int>(block.size())));
        data += block.substr(0, block_len);
        const auto now_held = static_cast<uint32_t>(data.size());
        // Progress is reported every 16 full blocks and once at the end, so a read of 1500 bytes
        // reports 1024 and 1500.
        if (progress_fn && (now_held % PROGRESS_STEP == 0 || now_held == length))
            progress_fn(now_held, length);
    }
    return data;
}

} // namespace romlink
