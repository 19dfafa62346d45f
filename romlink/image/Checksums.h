#pragma once
// The checksums and digests the image formats carry.
#include <cstdint>
#include <string>
#include <vector>

#include "romlink/image/ImageError.h"

namespace romlink::image {

constexpr uint8_t IMAGE_CHECKSUM_SEED = 0xEF;

// 0xEF XOR every byte of the given data, continuing from state.
uint8_t xor_checksum(const Bytes& data, uint8_t state = IMAGE_CHECKSUM_SEED);

// The CRC word an ESP8266 version-2 image ends with: the reflected CRC-32
// register (polynomial 0xEDB88320, start 0xFFFFFFFF, no final XOR) read as a
// signed number, stored as its magnitude.
uint32_t esp8266_crc32(const Bytes& data);

// 32 raw bytes.
Bytes sha256(const Bytes& data);
// 16 raw bytes.
Bytes md5(const Bytes& data);
// Lower-case hexadecimal text of raw bytes.
std::string to_hex(const Bytes& raw);

} // namespace romlink::image
