#pragma once
// Addresses in the road's messages: "0x00010000".
#include <cstdint>
#include <cstdio>
#include <string>

namespace romlink::flasher {

inline std::string hex8(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace romlink::flasher
