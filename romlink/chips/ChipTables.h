#pragma once
// Table types the chip classes fill with their family's values.
#include <cstdint>
#include <string>
#include <vector>

namespace romlink {

// A flash size name and the code an application image header carries for it
// (high four bits of the header's fourth byte).
struct FlashSizeCode {
    std::string name;
    uint8_t code;
};
// In the family's listing order (messages list the names in this order).
using FlashSizeTable = std::vector<FlashSizeCode>;

// A named address range, start included, end excluded.
struct MemoryRegion {
    std::string name;
    uint32_t start;
    uint32_t end;
};
using MemoryMap = std::vector<MemoryRegion>;

} // namespace romlink
