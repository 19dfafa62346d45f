/*
 * Computes the checksums and digests and also defines the bounds check and hex text that
 * ByteReader.h declares. The CRC runs over a table built on first use, while both digests share
 * one OpenSSL routine that returns raw bytes or throws ImageError.
 */
#include "romlink/image/Checksums.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "romlink/image/ByteReader.h"

namespace romlink::image {
namespace {

std::array<uint32_t, 256> crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t r = n;
        for (int k = 0; k < 8; ++k)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        table[n] = r;
    }
    return table;
}

Bytes evp_digest(const EVP_MD* md, const Bytes& data) {
    // The smart pointer frees the context on the throwing path as well.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &length) != 1)
        throw ImageError("Cannot compute a digest: the crypto library failed.");
    return Bytes(reinterpret_cast<const char*>(out), length);
}

} // namespace

void require(const Bytes& b, uint64_t at, uint64_t length, const std::string& what) {
    // Comparing with the bytes left avoids a sum that could wrap. With 100 bytes, 8 at offset 96
    // fail as 8 > 4, while length 0 at offset 100 passes.
    if (at > b.size() || length > b.size() - at)
        throw ImageError(what + ": needs " + std::to_string(length) + " bytes at offset " +
                         hex32(uint32_t(at)) + ", but the file has only " + std::to_string(b.size()) +
                         " bytes (truncated?)");
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

uint8_t xor_checksum(const Bytes& data, uint8_t state) {
    for (char c : data)
        state ^= static_cast<uint8_t>(c);
    return state;
}

uint32_t esp8266_crc32(const Bytes& data) {
    static const std::array<uint32_t, 256> table = crc_table();
    // Empty data leaves this start value, whose magnitude as a signed number is 1.
    uint32_t r = 0xFFFFFFFFu;
    for (char c : data)
        r = table[(r ^ static_cast<uint8_t>(c)) & 0xFF] ^ (r >> 8);
    // Magnitude of the register taken as a signed number.
    return (r & 0x80000000u) ? (~r + 1u) : r;
}

Bytes sha256(const Bytes& data) {
    return evp_digest(EVP_sha256(), data);
}

Bytes md5(const Bytes& data) {
    return evp_digest(EVP_md5(), data);
}

// The casts keep bytes from 0x80 up from becoming negative indexes where char is signed.
std::string to_hex(const Bytes& raw) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : raw) {
        out.push_back(digits[static_cast<uint8_t>(c) >> 4]);
        out.push_back(digits[static_cast<uint8_t>(c) & 0xF]);
    }
    return out;
}

} // namespace romlink::image
