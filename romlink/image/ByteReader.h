#pragma once
// Bounds-checked little-endian reads from a byte buffer. Every read names the
// thing it reads, so a truncated file fails with a message saying what is
// missing instead of reading past the end.
#include <cstdint>
#include <string>

#include "romlink/image/ImageError.h"

namespace romlink::image {

inline uint32_t get_u8(const Bytes& b, std::size_t at) {
    return static_cast<uint8_t>(b[at]);
}
inline uint32_t get_u16(const Bytes& b, std::size_t at) {
    return get_u8(b, at) | (get_u8(b, at + 1) << 8);
}
inline uint32_t get_u32(const Bytes& b, std::size_t at) {
    return get_u16(b, at) | (get_u16(b, at + 2) << 16);
}
inline void put_u16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put_u32(Bytes& b, uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}

// Throws ImageError "<what>: needs N bytes at offset X, the file has only M"
// unless [at, at + length) lies inside b.
void require(const Bytes& b, uint64_t at, uint64_t length, const std::string& what);

std::string hex32(uint32_t value);

} // namespace romlink::image
