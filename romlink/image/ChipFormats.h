#pragma once
// What the image formats need to know of each chip: its image family, the
// header codes for flash mode, size and frequency, where its boot image
// lives in flash, and the address windows its flash is mapped to. Every
// value comes from the one table of chip facts (romlink/facts/ChipFacts.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "romlink/facts/ChipFacts.h"

namespace romlink::image {

using Family = facts::ImageFamily;

struct NamedCode {
    std::string name;
    uint8_t code;
};

using AddressWindow = facts::AddressWindow;

struct ChipFormat {
    // As the link names the family (CHIP_NAME), e.g. "ESP32-S3(beta2)".
    std::string name;
    // Short name for the command line, e.g. "esp32s3beta2".
    std::string key;
    Family family = Family::Esp8266;
    uint16_t image_chip_id = 0; // ESP32 family only
    uint32_t bootloader_offset = 0;
    uint16_t elf_machine = 0;
    AddressWindow irom;           // flash-mapped code (ESP8266: code and constants)
    AddressWindow drom;           // flash-mapped constants; empty on the ESP8266
    std::vector<NamedCode> sizes; // smallest first
    std::vector<NamedCode> frequencies;
    // The entry of the chip facts all of the above is taken from (sizes in
    // bytes, memory map).
    const facts::ChipFacts* facts = nullptr;
};

// Every chip the formats know, ESP8266 first (the chip facts' order).
const std::vector<ChipFormat>& chip_formats();
// By key or by link name, case and punctuation ignored ("ESP32-C3",
// "esp32c3"); nullptr when unknown.
const ChipFormat* find_chip_format(const std::string& name);
// The keys, for help and error texts: "esp8266, esp32, ...".
std::string chip_format_keys();

// Flash modes, the same codes on every chip.
const std::vector<NamedCode>& flash_modes();
std::optional<uint8_t> code_of(const std::vector<NamedCode>& table, const std::string& name);
// The name of a code, or "unknown (0xN)".
std::string name_of(const std::vector<NamedCode>& table, uint8_t code);
std::string names_of(const std::vector<NamedCode>& table);
// Bytes of flash a size name stands for (for "2MB-c1" too); nullopt when the
// name is not a size.
std::optional<uint32_t> size_bytes(const std::string& name);
// The size of the chip that a JEDEC capacity code (the third byte of the
// flash ID) stands for, "4MB" for 0x16; nothing when the code is unknown or
// the chip's header cannot name that size (a 256KB flash on an ESP32).
std::optional<NamedCode> detected_flash_size(const ChipFormat& chip, uint8_t capacity_code);

} // namespace romlink::image
