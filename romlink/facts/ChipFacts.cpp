// The chip facts of every family: the one table the link's chip classes, the
// image formats and the command line read.
//
// Adding a family: add one entry to chip_facts() below, filling in
//   1. name: the chip class's CHIP_NAME (NAME), e.g. "ESP32-C3";
//   2. key: the command line's --chip value, lower case, e.g. "esp32c3";
//   3. family: the image layout (Esp8266, or Esp32 for the extended header);
//   4. image_chip_id: the extended header's chip ID (ESP32 family; unique);
//   5. boot_offset: where the ROM reads the boot image (a sector boundary);
//   6. elf_machine: ELF_MACHINE_XTENSA or ELF_MACHINE_RISCV;
//   7. irom / drom: the flash-mapped code and constant windows (not
//      overlapping, each inside one region of the memory map);
//   8. sizes: the sizes the family's header can name, smallest first, with
//      header code and bytes (ESP8266_SIZES or ESP32_SIZES);
//   9. frequencies: the header's flash frequency codes;
//  10. memory_map: the named address ranges, for naming image segments;
//  11. has_link_class: true once a chip class of romlink/chips/ is in
//      ESPLoader::detection_table().
// Take each fact from /work/shared/chipfacts; a fact it calls probable or
// unconfirmed goes into Unconfirmed.h with a line saying why. Then run the
// consistency test (tests/romlink/test_chipfacts.cpp, "ChipFacts.*"): it
// checks the entry against itself and against what the chip classes and the
// image library expose.
#include "romlink/facts/ChipFacts.h"

#include <cctype>

#include "romlink/facts/Unconfirmed.h"

namespace romlink::facts {
namespace {

constexpr uint32_t KB = 1024;
constexpr uint32_t MB = 1024 * KB;

std::string folded(const std::string& name) {
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// ESP8266 header codes (RTOS SDK esp_image_format.h, rBoot, boot_v1.7;
// confirmed). Code 7 is unused; "-c1" is the 1024+1024 partition map of the
// same chip size.
const std::vector<FlashSize> ESP8266_SIZES = {
    {"256KB", 0x1, 256 * KB}, {"512KB", 0x0, 512 * KB}, {"1MB", 0x2, 1 * MB},
    {"2MB", 0x3, 2 * MB},     {"2MB-c1", 0x5, 2 * MB},  {"4MB", 0x4, 4 * MB},
    {"4MB-c1", 0x6, 4 * MB},  {"8MB", 0x8, 8 * MB},     {"16MB", 0x9, 16 * MB},
};
// ESP32-family header codes, the same on every chip of the family
// (esp_app_format.h; codes 5-7 since 2021; confirmed).
const std::vector<FlashSize> ESP32_SIZES = {
    {"1MB", 0x0, 1 * MB},   {"2MB", 0x1, 2 * MB},   {"4MB", 0x2, 4 * MB},   {"8MB", 0x3, 8 * MB},
    {"16MB", 0x4, 16 * MB}, {"32MB", 0x5, 32 * MB}, {"64MB", 0x6, 64 * MB}, {"128MB", 0x7, 128 * MB},
};
// 40, 26.7, 20 and 80 MHz on the ESP8266, ESP32, S2, S3 and C3 (confirmed).
const std::vector<FlashFrequency> FREQUENCIES = {{"40m", 0x0}, {"26m", 0x1}, {"20m", 0x2}, {"80m", 0xF}};

ChipFacts esp8266() {
    ChipFacts c;
    c.name = "ESP8266";
    c.key = "esp8266";
    c.family = ImageFamily::Esp8266;
    c.boot_offset = 0x0;
    c.elf_machine = ELF_MACHINE_XTENSA;
    // One window for code and constants (RTOS SDK loader; confirmed).
    c.irom = {0x40200000, 0x40300000};
    c.sizes = ESP8266_SIZES;
    c.frequencies = FREQUENCIES;
    c.memory_map = {
        {"DPORT", 0x3FF00000, 0x3FF00010},
        {"DRAM", 0x3FFE8000, 0x40000000},
        {"IRAM", 0x40100000, 0x40108000},
        // The whole flash window: the SDK's linker scripts each take a part
        // of it for irom0 (0x40201010, 0x40210000, ...).
        {"IROM", 0x40200000, 0x40300000},
    };
    return c;
}

ChipFacts esp32() {
    ChipFacts c;
    c.name = "ESP32";
    c.key = "esp32";
    c.family = ImageFamily::Esp32;
    c.image_chip_id = 0x0000;
    c.boot_offset = 0x1000;
    c.elf_machine = ELF_MACHINE_XTENSA;
    c.irom = {0x400D0000, 0x40400000};
    c.drom = {0x3F400000, 0x3F800000};
    c.sizes = ESP32_SIZES;
    c.frequencies = FREQUENCIES;
    c.memory_map = {
        {"PADDING", 0x00000000, 0x00010000},
        {"DROM", 0x3F400000, 0x3F800000},
        {"EXTRAM_DATA", 0x3F800000, 0x3FC00000},
        {"RTC_DRAM", 0x3FF80000, 0x3FF82000},
        {"BYTE_ACCESSIBLE", 0x3FF90000, 0x40000000},
        {"DRAM", 0x3FFAE000, 0x40000000},
        {"DIRAM_DRAM", 0x3FFE0000, 0x3FFFFFFC},
        {"IROM", 0x40000000, 0x40070000},
        {"CACHE_PRO", 0x40070000, 0x40078000},
        {"CACHE_APP", 0x40078000, 0x40080000},
        {"IRAM", 0x40080000, 0x400A0000},
        {"DIRAM_IRAM", 0x400A0000, 0x400BFFFC},
        {"RTC_IRAM", 0x400C0000, 0x400C2000},
        {"IROM", 0x400D0000, 0x40400000},
        {"RTC_DATA", 0x50000000, 0x50002000},
    };
    return c;
}

ChipFacts esp32s2() {
    ChipFacts c;
    c.name = "ESP32-S2";
    c.key = "esp32s2";
    c.family = ImageFamily::Esp32;
    c.image_chip_id = 0x0002;
    c.boot_offset = 0x1000;
    c.elf_machine = ELF_MACHINE_XTENSA;
    // SOC_IROM and SOC_DROM of esp-idf's soc.h (confirmed).
    c.irom = {0x40080000, 0x40800000};
    c.drom = {0x3F000000, 0x3FF80000};
    c.sizes = ESP32_SIZES;
    c.frequencies = FREQUENCIES;
    c.memory_map = {
        {"PADDING", 0x00000000, 0x00010000},
        {"DROM", 0x3F000000, 0x3FF80000},
        {"EXTRAM_DATA", 0x3F500000, 0x3FF80000},
        {"RTC_DRAM", 0x3FF9E000, 0x3FFA0000},
        {"BYTE_ACCESSIBLE", 0x3FF9E000, 0x40000000},
        {"MEM_INTERNAL", 0x3FF9E000, 0x40072000},
        {"DRAM", 0x3FFB0000, 0x40000000},
        {"IROM_MASK", 0x40000000, 0x4001A100},
        {"IRAM", 0x40020000, 0x40070000},
        {"RTC_IRAM", 0x40070000, 0x40072000},
        {"IROM", 0x40080000, 0x40800000},
        {"RTC_DATA", 0x50000000, 0x50002000},
    };
    return c;
}

ChipFacts esp32s3beta2() {
    ChipFacts c;
    c.name = "ESP32-S3(beta2)";
    c.key = "esp32s3beta2";
    c.family = ImageFamily::Esp32;
    c.image_chip_id = unconfirmed::ESP32S3BETA2_IMAGE_CHIP_ID;
    c.boot_offset = unconfirmed::ESP32S3BETA2_BOOT_OFFSET;
    c.elf_machine = ELF_MACHINE_XTENSA;
    c.irom = unconfirmed::ESP32S3BETA2_IROM;
    c.drom = unconfirmed::ESP32S3BETA2_DROM;
    c.sizes = ESP32_SIZES;
    c.frequencies = FREQUENCIES;
    c.memory_map = {
        {"PADDING", 0x00000000, 0x00010000},
        {"DROM", 0x3C000000, 0x3D000000},
        {"EXTRAM_DATA", 0x3D000000, 0x3E000000},
        {"RTC_DRAM", 0x600FE000, 0x60100000},
        {"BYTE_ACCESSIBLE", 0x3FC88000, 0x3FD00000},
        {"MEM_INTERNAL", 0x3FC88000, 0x403E2000},
        {"DRAM", 0x3FC88000, 0x3FD00000},
        {"IROM_MASK", 0x40000000, 0x4001A100},
        {"IRAM", 0x40370000, 0x403E0000},
        {"RTC_IRAM", 0x600FE000, 0x60100000},
        {"IROM", 0x42000000, 0x42800000},
        {"RTC_DATA", 0x50000000, 0x50002000},
    };
    return c;
}

ChipFacts esp32s3() {
    ChipFacts c;
    c.name = "ESP32-S3";
    c.key = "esp32s3";
    c.family = ImageFamily::Esp32;
    c.image_chip_id = 0x0009;
    c.boot_offset = 0x0;
    c.elf_machine = ELF_MACHINE_XTENSA;
    c.irom = {0x42000000, 0x44000000};
    c.drom = {0x3C000000, 0x3E000000};
    c.sizes = ESP32_SIZES;
    c.frequencies = FREQUENCIES;
    // Only the flash windows are known here (soc.h; confirmed).
    c.memory_map = {{"DROM", 0x3C000000, 0x3E000000}, {"IROM", 0x42000000, 0x44000000}};
    c.has_link_class = false;
    return c;
}

ChipFacts esp32c3() {
    ChipFacts c;
    c.name = "ESP32-C3";
    c.key = "esp32c3";
    c.family = ImageFamily::Esp32;
    c.image_chip_id = 0x0005;
    c.boot_offset = 0x0;
    c.elf_machine = ELF_MACHINE_RISCV;
    c.irom = {0x42000000, 0x42800000};
    c.drom = {0x3C000000, 0x3C800000};
    c.sizes = ESP32_SIZES;
    c.frequencies = FREQUENCIES;
    c.memory_map = {
        {"PADDING", 0x00000000, 0x00010000},       {"DROM", 0x3C000000, 0x3C800000},
        {"DRAM", 0x3FC80000, 0x3FCE0000},          {"BYTE_ACCESSIBLE", 0x3FC88000, 0x3FD00000},
        {"DROM_MASK", 0x3FF00000, 0x3FF20000},     {"IROM_MASK", 0x40000000, 0x40060000},
        {"IROM", 0x42000000, 0x42800000},          {"IRAM", 0x4037C000, 0x403E0000},
        {"RTC_IRAM", 0x50000000, 0x50002000},      {"RTC_DRAM", 0x50000000, 0x50002000},
        {"MEM_INTERNAL2", 0x600FE000, 0x60100000},
    };
    return c;
}

} // namespace

const std::vector<ChipFacts>& chip_facts() {
    static const std::vector<ChipFacts> table = {esp8266(),      esp32(),   esp32s2(),
                                                 esp32s3beta2(), esp32s3(), esp32c3()};
    return table;
}

const ChipFacts* find_chip_facts(const std::string& name) {
    const std::string wanted = folded(name);
    for (const ChipFacts& chip : chip_facts())
        if (folded(chip.key) == wanted || folded(chip.name) == wanted)
            return &chip;
    return nullptr;
}

const FlashSize* find_flash_size(const ChipFacts& chip, const std::string& name) {
    const std::string wanted = folded(name);
    for (const FlashSize& size : chip.sizes)
        if (folded(size.name) == wanted)
            return &size;
    return nullptr;
}

const std::vector<OtherImageChip>& other_image_chips() {
    // esp_app_format.h (confirmed), except the S3 beta 3 (probable).
    static const std::vector<OtherImageChip> chips = {
        {"ESP32-S3(beta3)", unconfirmed::ESP32S3BETA3_IMAGE_CHIP_ID},
        {"ESP32-C2", 0x000C},
        {"ESP32-C6", 0x000D},
        {"ESP32-H2", 0x0010},
        {"ESP32-P4", 0x0012},
        {"ESP32-C61", 0x0014},
        {"ESP32-C5", 0x0017},
        {"ESP32-H21", 0x0019},
        {"ESP32-H4", 0x001C},
    };
    return chips;
}

std::optional<std::string> image_chip_name(uint16_t image_chip_id) {
    for (const ChipFacts& chip : chip_facts())
        if (chip.family == ImageFamily::Esp32 && chip.image_chip_id == image_chip_id)
            return chip.name;
    for (const OtherImageChip& chip : other_image_chips())
        if (chip.image_chip_id == image_chip_id)
            return chip.name;
    return std::nullopt;
}

const std::vector<JedecCapacity>& jedec_capacities() {
    static const std::vector<JedecCapacity> table = [] {
        static const char* const names[] = {"256KB", "512KB", "1MB", "2MB", "4MB", "8MB", "16MB"};
        std::vector<JedecCapacity> out;
        for (unsigned code = unconfirmed::JEDEC_CAPACITY_FIRST; code <= unconfirmed::JEDEC_CAPACITY_LAST;
             ++code)
            out.push_back({static_cast<uint8_t>(code), names[code - unconfirmed::JEDEC_CAPACITY_FIRST],
                           uint32_t(1) << code});
        return out;
    }();
    return table;
}

const JedecCapacity* find_jedec_capacity(uint8_t capacity_code) {
    for (const JedecCapacity& entry : jedec_capacities())
        if (entry.code == capacity_code)
            return &entry;
    return nullptr;
}

const FlashSize* detected_flash_size(const ChipFacts& chip, uint8_t capacity_code) {
    const JedecCapacity* capacity = find_jedec_capacity(capacity_code);
    if (!capacity)
        return nullptr;
    // The plain size: a partition-map variant ("2MB-c1") is the user's choice.
    for (const FlashSize& size : chip.sizes)
        if (size.name == capacity->name)
            return &size;
    return nullptr;
}

} // namespace romlink::facts
