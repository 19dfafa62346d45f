#pragma once
// Loader internals shared by its source files: the state of a download or
// write in progress and a few helpers.
#include <openssl/evp.h>
#include <zlib.h>

#include "Loader.h"

namespace vchip {

namespace loader {
const Bytes kSyncPattern = Bytes("\x07\x07\x12\x20", 4) + Bytes(32, '\x55');
constexpr int kRomSyncResponses = 8;
constexpr uint32_t kMaxSlowRead = 64;
constexpr int kMaxBaud = 5000000;

// The four words every begin command starts with.
struct BeginWords {
    uint32_t size, blocks, blockSize, address;
};
inline BeginWords beginWords(const Bytes& data) {
    return {le32(data, 0), le32(data, 4), le32(data, 8), le32(data, 12)};
}

inline uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? 0 : static_cast<uint32_t>((uint64_t(a) + b - 1) / b);
}

inline Bytes md5(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    return Bytes(reinterpret_cast<const char*>(digest), len);
}

inline Bytes lowerHex(const Bytes& data) {
    static const char digits[] = "0123456789abcdef";
    Bytes out;
    for (char c : data) {
        out.push_back(digits[(static_cast<uint8_t>(c) >> 4) & 0xF]);
        out.push_back(digits[static_cast<uint8_t>(c) & 0xF]);
    }
    return out;
}
} // namespace loader

struct Loader::RamDownload {
    uint32_t addr, size, blocks, blockSize;
    uint32_t nextSeq = 0;
};

struct Loader::FlashWrite {
    bool compressed = false;
    uint32_t offset = 0, size = 0, blocks = 0, blockSize = 0;
    uint32_t nextSeq = 0;
    uint32_t written = 0; // bytes put into flash (inflated bytes when compressed)
    bool streamEnded = false;
    bool broken = false; // a refused block: the write cannot be completed
    z_stream zs{};
    bool zsOpen = false;

    ~FlashWrite() {
        if (zsOpen)
            inflateEnd(&zs);
    }
    bool complete() const { return nextSeq >= blocks && (!compressed || streamEnded); }
};

} // namespace vchip
