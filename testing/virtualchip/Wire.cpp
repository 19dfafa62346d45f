/*
 * Carries bytes between packets and the serial line. Encoding and decoding SLIP are inverses, and
 * the decoder keeps its state between calls, so a frame may arrive in pieces of any size. The
 * other helpers handle little-endian words and checksums, and model baud rate mismatch and time on
 * the line.
 */
#include "Wire.h"

#include <cstdio>

#include <cmath>
#include <cstdlib>

namespace vchip {

namespace {
constexpr char kEnd = '\xC0';
constexpr char kEsc = '\xDB';
constexpr char kEscEnd = '\xDC';
constexpr char kEscEsc = '\xDD';
} // namespace

// The contents C0 01 DB become C0 DB DC 01 DB DD C0. The 8 spare bytes reserved cover the two
// delimiters and a few escapes; more escapes merely make the string grow.
Bytes slipEncode(const Bytes& packet) {
    Bytes out;
    out.reserve(packet.size() + 8);
    out.push_back(kEnd);
    for (char c : packet) {
        if (c == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (c == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(c);
        }
    }
    out.push_back(kEnd);
    return out;
}

void SlipDecoder::feed(const Bytes& bytes, std::vector<Bytes>& packets) {
    for (char c : bytes) {
        if (!inFrame_) {
            if (c == kEnd) {
                inFrame_ = true;
                current_.clear();
            } else {
                ++stray_;
            }
            continue;
        }
        if (escape_) {
            escape_ = false;
            if (c == kEscEnd) {
                current_.push_back(kEnd);
            } else if (c == kEscEsc) {
                current_.push_back(kEsc);
            } else {
                ++dropped_;
                // The remainder of a broken frame counts as stray bytes. Its closing C0 then opens
                // a frame, which is harmless because the next frame's own C0 finds it empty and is
                // skipped.
                inFrame_ = false;
                current_.clear();
            }
            continue;
        }
        if (c == kEsc) {
            escape_ = true;
        } else if (c == kEnd) {
            // C0 C0 is the end of nothing and the start of the next frame.
            if (!current_.empty()) {
                packets.push_back(current_);
                current_.clear();
                inFrame_ = false;
            }
        } else {
            current_.push_back(c);
        }
    }
}

// Forgets a partial frame but keeps the stray and dropped counts.
void SlipDecoder::reset() {
    inFrame_ = false;
    escape_ = false;
    current_.clear();
}

// Bytes 78 56 34 12 give 0x12345678. Reading past the end throws std::out_of_range through at().
uint32_t le32(const Bytes& data, std::size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(data.at(offset + i));
    return v;
}

void appendLe32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

Bytes le32Words(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words)
        appendLe32(out, w);
    return out;
}

uint8_t blockChecksum(const Bytes& data) {
    uint8_t sum = 0xEF;
    for (char c : data)
        sum ^= static_cast<uint8_t>(c);
    return sum;
}

bool baudRatesMatch(int a, int b) {
    if (a <= 0 || b <= 0)
        return false;
    // The tolerance is taken from the faster rate: 115200 allows a difference of 3456, so 112000
    // matches and 111000 does not.
    return std::abs(a - b) <= kBaudTolerance * std::max(a, b);
}

Bytes acrossLine(const Bytes& bytes, int sentBaud, int receiverBaud) {
    if (bytes.empty() || baudRatesMatch(sentBaud, receiverBaud))
        return bytes;
    const double ratio = static_cast<double>(receiverBaud) / std::max(sentBaud, 1);
    // Ten bytes sent at 115200 to a receiver at 57600 become five, and output byte 4 is drawn from
    // input byte 8. At least one byte comes out.
    const std::size_t count = std::max<std::size_t>(1, std::lround(bytes.size() * ratio));
    Bytes out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t src = std::min(bytes.size() - 1, static_cast<std::size_t>(i / ratio));
        uint8_t b = static_cast<uint8_t>(bytes[src]);
        b = static_cast<uint8_t>((b * 0x9D) ^ (i * 0x3B) ^ 0x5A);
        if (b == 0xC0)
            b = 0xC1;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

double lineSeconds(std::size_t bytes, int baud) {
    // At 115200 baud, 11520 bytes take one second; a rate of zero or less costs no time.
    return baud > 0 ? bytes * 10.0 / baud : 0.0;
}

std::string hex32(uint32_t value) {
    // Room for 0x, eight digits and the terminating null.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace vchip
