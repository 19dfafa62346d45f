#include "romlink/flasher/RomErase.h"

namespace romlink::flasher {

RomErasePlan plan_rom_erase(uint32_t address, uint32_t size, std::optional<uint32_t> next_image,
                            std::optional<uint64_t> flash_size) {
    constexpr uint32_t S = 0x1000, SECTORS_PER_BLOCK = 16;
    RomErasePlan plan;
    // The sectors the range touches, and the erase-size word that makes the
    // ROM erase exactly those: 2e sectors for e up to the head (the sectors
    // to the next 64 KiB boundary), head + e beyond.
    const uint32_t first = address / S;
    const uint32_t sectors = size == 0 ? 0 : (address + size - 1) / S - first + 1;
    const uint32_t head = SECTORS_PER_BLOCK - first % SECTORS_PER_BLOCK;
    uint32_t erase_sectors = 0;
    if (sectors == 0) {
        erase_sectors = 0;
    } else if (sectors >= 2 * head) {
        erase_sectors = sectors - head;
    } else if (sectors % 2 == 0) {
        erase_sectors = sectors / 2;
    } else if (sectors >= 3) {
        plan.pre_erase = RomErasePlan::Range{2 * S, (first + sectors - 2) * S};
        erase_sectors = (sectors - 1) / 2;
    } else {
        erase_sectors = 1;
        const uint32_t next = (first + 1) * S;
        const bool rewritten = next_image && *next_image <= next;
        if (!rewritten && (!flash_size || next < *flash_size))
            plan.lost = next;
    }
    plan.erase_size = erase_sectors * S;
    return plan;
}

} // namespace romlink::flasher
