#pragma once
// Cuts a fuzz input into the chunks in which bytes arrive at a port: each
// chunk is one length byte (0 stands for a read that times out) followed by
// that many bytes, so the fuzzer controls how a stream is split across reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

inline std::vector<std::string> chunks(const uint8_t* data, std::size_t size) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        out.emplace_back(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }
    return out;
}

} // namespace fuzzing
