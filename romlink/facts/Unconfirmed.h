#pragma once
// Chip facts of the table (ChipFacts.cpp) that nobody has yet checked on a
// real chip, by chip. /work/shared/chipfacts calls them "probable" (implied
// by vendor files of a sister chip or of another era) or "unconfirmed" (in
// no vendor file read). A person with a board can check each one; the
// constants here are the values in use until then.
#include <cstdint>

#include "romlink/facts/ChipFacts.h"

namespace romlink::facts::unconfirmed {

// ---- ESP32-S3 beta 2 -----------------------------------------------------------
// Taken from the esp-idf of that era (2020 to 2021-03), not from a chip:
// - image chip ID 4 (probable: IDF's value while its esp32s3 target was
//   beta 2; beta 3 then got 6, the released ESP32-S3 has 9);
constexpr uint16_t ESP32S3BETA2_IMAGE_CHIP_ID = 0x0004;
// - boot image at flash offset 0 (probable: IDF set 0x1000 only for the
//   ESP32 and ESP32-S2 then, and the released S3 boots from 0);
constexpr uint32_t ESP32S3BETA2_BOOT_OFFSET = 0x0;
// - flash windows of that era's soc.h, which its image loader classifies
//   segments with (probable). The cache headers of the same era map
//   0x42000000-0x44000000 and 0x3C000000-0x3E000000, as on the released S3.
constexpr AddressWindow ESP32S3BETA2_IROM{0x42000000, 0x42800000};
constexpr AddressWindow ESP32S3BETA2_DROM{0x3C000000, 0x3D000000};
// - the flash frequency codes are those of the released S3 (probable);
// - the size codes 5-7 (32MB-128MB) came into the header in 2021: whether a
//   boot loader of the beta-2 era knows them is unconfirmed;
// - the memory map is the one of that era's soc.h.

// ---- ESP32-S3 beta 3 (not flashed here) -----------------------------------------
// Image chip ID 6 (probable, the value IDF gave its esp32s3 target from
// 2021-03 until the released chip got 9).
constexpr uint16_t ESP32S3BETA3_IMAGE_CHIP_ID = 0x0006;

// ---- every chip: the flash's JEDEC capacity code --------------------------------
// Capacity code c stands for 2^c bytes, 0x12 (256KB) to 0x18 (16MB): the
// flash makers' common rule, in none of the vendor files read. Codes above
// 0x18 (32MB and up, where makers differ) are not mapped: such a flash's
// size is given by hand.
constexpr uint8_t JEDEC_CAPACITY_FIRST = 0x12;
constexpr uint8_t JEDEC_CAPACITY_LAST = 0x18;

} // namespace romlink::facts::unconfirmed
