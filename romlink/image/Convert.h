#pragma once
// From a linked ELF file to the image files a chip boots from.
#include <cstdint>
#include <string>
#include <vector>

#include "romlink/image/ChipFormats.h"
#include "romlink/image/Elf.h"
#include "romlink/image/Image.h"
#include "romlink/image/Patch.h"

namespace romlink::image {

struct ConvertOptions {
    const ChipFormat* chip = nullptr;
    // Unset values: DIO, the chip's 4 MiB code (ESP8266: 4MB), 40 MHz.
    FlashParams params;
    // ESP8266 only: 1 (RAM image plus a raw flash-code file) or 2.
    int esp8266_version = 1;
    // ESP32 family: append the SHA-256 digest.
    bool append_digest = true;
    uint16_t min_chip_rev_full = 0;
    uint16_t max_chip_rev_full = 0xFFFF;
};

// One file to write to flash.
struct ConvertedFile {
    uint32_t flash_offset = 0; // where it belongs (relative to the app's start for app images)
    Bytes data;
};

// Throws ImageError when the ELF does not fit the chip (wrong machine, no
// loadable sections, too many segments, flash code outside its window).
// elf_file is the whole ELF file, whose SHA-256 an ESP32 app records.
std::vector<ConvertedFile> elf_to_image(const ElfFile& elf, const Bytes& elf_file,
                                        const ConvertOptions& options);

} // namespace romlink::image
