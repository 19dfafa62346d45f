#pragma once
// Table types the chip classes expose, read from the one table of chip facts
// (romlink/facts/ChipFacts.cpp).
#include <cstdint>
#include <string>
#include <vector>

#include "romlink/facts/ChipFacts.h"

namespace romlink {

// A flash size name and the code an application image header carries for it
// (high four bits of the header's fourth byte, in place: 0x20 for code 2).
struct FlashSizeCode {
    std::string name;
    uint8_t code;
};
// In the family's listing order (messages list the names in this order):
// smallest first.
using FlashSizeTable = std::vector<FlashSizeCode>;

// A named address range, start included, end excluded.
using MemoryRegion = facts::MemoryRegion;
using MemoryMap = std::vector<MemoryRegion>;

// The facts of the family the link calls chip_name (its CHIP_NAME); an entry
// without sizes, windows or map for a name the table does not have.
const facts::ChipFacts& facts_of(const std::string& chip_name);
// The FLASH_SIZES of that family, built once from its facts.
const FlashSizeTable& flash_size_table(const std::string& chip_name);

} // namespace romlink
