#pragma once
// Hand-built pieces of loader packets for tests that play the host: words,
// the block checksum, SLIP framing. Written apart from the product's and the
// peers' own code, so the two check each other.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace testsupport {

using Bytes = std::string;

inline Bytes u32(uint32_t v) {
    return Bytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
}
inline Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes out;
    for (uint32_t w : ws)
        out += u32(w);
    return out;
}
inline uint32_t wordAt(const Bytes& b, std::size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
inline uint8_t xorSum(const Bytes& data) {
    uint8_t s = 0xEF;
    for (char c : data)
        s ^= static_cast<uint8_t>(c);
    return s;
}
inline Bytes frame(const Bytes& payload) {
    Bytes out = "\xC0";
    for (char c : payload) {
        if (c == '\xC0')
            out += "\xDB\xDC";
        else if (c == '\xDB')
            out += "\xDB\xDD";
        else
            out += c;
    }
    return out + "\xC0";
}
inline Bytes request(uint8_t opcode, const Bytes& data, uint32_t checksum = 0) {
    Bytes p{'\0', static_cast<char>(opcode), static_cast<char>(data.size() & 0xFF),
            static_cast<char>(data.size() >> 8)};
    return p + u32(checksum) + data;
}

} // namespace testsupport
