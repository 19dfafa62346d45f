#pragma once
// Image-format facts the code relies on that nobody has yet checked on a real
// chip, by chip. A person with a board can check each one; the constants
// here are the values in use until then.
#include <cstddef>
#include <cstdint>

namespace romlink::image::unconfirmed {

// ---- ESP8266 -----------------------------------------------------------------
// Version-2 outer header bytes 2 and 3: seen as 00 01 in user1 images and
// 00 02 in user2 images; what the loader makes of them is not known. New
// images get the user1 values.
constexpr uint8_t ESP8266_V2_BYTE2 = 0x00;
constexpr uint8_t ESP8266_V2_BYTE3 = 0x01;
// The flash code blob of a version-2 image is padded to 16 bytes (every
// sample had a multiple of 16), which keeps the checksum position the same
// counted from the file start or from the inner image.
constexpr std::size_t ESP8266_V2_IROM_ALIGN = 16;
// The mask ROM's segment limit: 16 is the limit of the SDK's own loader; the
// reader applies it to every image.
// Whether the second-stage boot checks the XOR byte or the CRC word, and the
// CRC word for a register of exactly 0x80000000 (taken as 0x80000000).

// ---- ESP32 family ------------------------------------------------------------
// Gaps inside the merged flash code and flash data segments are filled with
// zeros (probable; the loaders never read them).
// A signed image: a byte 0xE7 at the first 4 KiB boundary after the image
// (probable test); such images are never patched.
constexpr uint8_t SIGNATURE_BLOCK_MAGIC = 0xE7;
constexpr std::size_t SIGNATURE_ALIGN = 4096;
// app_elf_sha256 in the app description covers the whole ELF file (probable).
// ESP32 and ESP32-S2 ROMs: whether they check the boot image's SHA-256 (the
// digest is recomputed after a patch either way).

// ---- ESP32-S3 beta 2 ---------------------------------------------------------
// Chip ID 4, flash windows 0x42000000-0x42800000 / 0x3C000000-0x3D000000 and
// boot image offset 0 are from the development kit of that era, not from a
// chip: they are chip facts, in romlink/facts/Unconfirmed.h.

} // namespace romlink::image::unconfirmed
