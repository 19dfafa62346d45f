#pragma once
// What to ask of the ESP8266 ROM loader so that its erase at a flash begin
// covers the sectors of a range and no more where it can.
//
// Unconfirmed on a real ESP8266 (to be checked with a board): this relies on
// what the virtual board models of the ROM loader's erase at a flash begin -
// from the sector that holds the offset, the sectors up to the next 64 KiB
// boundary (at most as many as asked for) and then the asked-for count again
// - and on the ROM taking an erase-size word smaller than its block count
// covers, and a begin left without blocks that the next begin replaces.
#include <cstdint>
#include <optional>

namespace romlink::flasher {

struct RomErasePlan {
    struct Range {
        uint32_t size;
        uint32_t address;
    };
    // A first begin that erases the range's last two sectors (one sector
    // asked for erases two), so the range's own begin can stop one short.
    std::optional<Range> pre_erase;
    // The erase-size word of the range's own begin.
    uint32_t erase_size = 0;
    // A range within one sector cannot be erased alone: the next sector goes
    // with it. Its address when its content is lost (no later image at
    // `next_image` rewrites it and it lies within the flash).
    std::optional<uint32_t> lost;
};

RomErasePlan plan_rom_erase(uint32_t address, uint32_t size, std::optional<uint32_t> next_image,
                            std::optional<uint64_t> flash_size);

} // namespace romlink::flasher
