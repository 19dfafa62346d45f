/*
 * Renders bytes as plain hex digits, or as dump rows that set two groups of hex beside the same
 * bytes as text.
 */
#include "romlink/hex.h"

namespace romlink {
namespace {
constexpr std::size_t DUMP_PIECE = 16;
constexpr std::size_t DUMP_HALF = 8;

std::string printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Read as unsigned, bytes from 0x80 up fail the upper bound and become dots: 0x41 gives "A",
    // 0x00 and 0xFF give ".".
    for (unsigned char c : bytes)
        out.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.');
    return out;
}
} // namespace

std::string hexify(std::string_view bytes, bool uppercase) {
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string HexFormatter::str() const {
    if (bytes_.size() <= DUMP_PIECE)
        return hexify(bytes_, false);
    std::string out;
    for (std::size_t at = 0; at < bytes_.size(); at += DUMP_PIECE) {
        std::string_view piece = bytes_.substr(at, DUMP_PIECE);
        std::string_view first = piece.substr(0, DUMP_HALF);
        // A short last row keeps its columns through the padding: 20 bytes give a full row and one
        // with 8 digits and an empty second group.
        std::string_view second = piece.size() > DUMP_HALF ? piece.substr(DUMP_HALF) : std::string_view();
        out += strformat("\n    %-16s %-16s | %s", hexify(first, false), hexify(second, false),
                         printable(piece));
    }
    return out;
}

} // namespace romlink
