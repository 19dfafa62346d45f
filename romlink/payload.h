#pragma once
// Small helpers for building request payloads and rendering answers.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "romlink/SerialPort.h"
#include "romlink/hex.h"

namespace romlink {

// The values as consecutive little-endian 32-bit words.
inline Bytes u32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    out.reserve(values.size() * 4);
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// The little-endian 32-bit word at `at` (the bytes must be there).
inline uint32_t le32_at(const Bytes& bytes, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// How many blocks of block_size hold length bytes (the last may be short).
inline uint32_t blocks_of(uint64_t length, uint32_t block_size) {
    return static_cast<uint32_t>((length + block_size - 1) / block_size);
}

// A quoted byte string for messages: printable ASCII as is, the quote and the
// backslash escaped, every other byte as \xNN.
inline std::string printable_bytes(const Bytes& bytes) {
    std::string out = "b'";
    for (unsigned char c : bytes) {
        if (c == '\\' || c == '\'')
            out += std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c <= 0x7E)
            out.push_back(static_cast<char>(c));
        else
            out += "\\x" + hexify(Bytes(1, static_cast<char>(c)), false);
    }
    return out + "'";
}

} // namespace romlink
