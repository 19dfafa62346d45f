#pragma once
// The facts of every chip family in one table: what the link (romlink/chips/),
// the image formats (romlink/image/) and the command line know of a family
// all come from here, so they cannot disagree. Plain C++, depends on nothing.
// The table and the checklist for a new family are in ChipFacts.cpp; facts
// nobody has yet checked on a chip are in Unconfirmed.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace romlink::facts {

// How a family's images are laid out (ESP8266 version 1/2, or the ESP32
// family's image with its extended header).
enum class ImageFamily { Esp8266, Esp32 };

// ELF machine numbers of the families' cores.
constexpr uint16_t ELF_MACHINE_XTENSA = 94;
constexpr uint16_t ELF_MACHINE_RISCV = 243;

// A flash size the family's image header can name.
struct FlashSize {
    std::string name; // "4MB", "2MB-c1"
    uint8_t code = 0; // the high four bits of the header's fourth byte
    uint32_t bytes = 0;
};

// A flash frequency the family's image header can name.
struct FlashFrequency {
    std::string name; // "40m"
    uint8_t code = 0; // the low four bits of the header's fourth byte
};

// A range of addresses, start included, end excluded; empty when start ==
// end.
struct AddressWindow {
    uint32_t start = 0;
    uint32_t end = 0; // exclusive
    constexpr bool contains(uint32_t addr) const { return addr >= start && addr < end; }
    constexpr bool empty() const { return start >= end; }
};

// A named address range, start included, end excluded. The regions of one
// map may overlap (they name what image segments are for).
struct MemoryRegion {
    std::string name;
    uint32_t start = 0;
    uint32_t end = 0;
};

struct ChipFacts {
    // As the link names the family (the chip classes' CHIP_NAME), e.g.
    // "ESP32-S3(beta2)".
    std::string name;
    // Short name for the command line, e.g. "esp32s3beta2".
    std::string key;
    ImageFamily family = ImageFamily::Esp8266;
    // The chip ID of the ESP32 family's extended header (bytes 12-13); 0 and
    // unused on the ESP8266.
    uint16_t image_chip_id = 0;
    // Where the ROM reads the boot image from.
    uint32_t boot_offset = 0;
    uint16_t elf_machine = ELF_MACHINE_XTENSA;
    // Flash-mapped code (ESP8266: code and constants) and flash-mapped
    // constants (empty on the ESP8266).
    AddressWindow irom;
    AddressWindow drom;
    // The sizes the family's header can name, smallest first (equal sizes
    // in the order of their codes).
    std::vector<FlashSize> sizes;
    std::vector<FlashFrequency> frequencies;
    std::vector<MemoryRegion> memory_map;
    // Whether the link has a chip class for it (in ESPLoader's detection
    // table); false for a family only the image formats know.
    bool has_link_class = true;
};

// Every family, ESP8266 first.
const std::vector<ChipFacts>& chip_facts();
// By key or by link name, case and punctuation ignored ("ESP32-C3",
// "esp32c3"); nullptr when unknown.
const ChipFacts* find_chip_facts(const std::string& name);
// A size of the family by name, case and punctuation ignored ("4mb",
// "2MB-c1"); nullptr when the family's header cannot name it.
const FlashSize* find_flash_size(const ChipFacts& chip, const std::string& name);

// The chip an ESP32-family image chip ID stands for: a family of the table,
// else one of the chips listed below; nothing for an unknown ID.
std::optional<std::string> image_chip_name(uint16_t image_chip_id);

// ESP32-family chips this tool does not flash, known only by the chip ID
// their images carry (so a wrong image can be named).
struct OtherImageChip {
    std::string name;
    uint16_t image_chip_id = 0;
};
const std::vector<OtherImageChip>& other_image_chips();

// ---- the flash's JEDEC ID ---------------------------------------------------
// Capacity codes (third byte of the JEDEC ID) and the size they stand for.
struct JedecCapacity {
    uint8_t code = 0;
    std::string name; // a size name as in the families' tables
    uint32_t bytes = 0;
};
const std::vector<JedecCapacity>& jedec_capacities();
// nullptr for a code outside the table.
const JedecCapacity* find_jedec_capacity(uint8_t capacity_code);
// The size of the family that a detected capacity code stands for; nullptr
// when the code is unknown or the family's header cannot name that size.
const FlashSize* detected_flash_size(const ChipFacts& chip, uint8_t capacity_code);

} // namespace romlink::facts
