// Our MD5 against OpenSSL's, over lengths around the 64-byte block and its
// padding boundary and over any split into updates.
#include <random>

#include "StubWire.h"

extern "C" {
#include "stub/core/md5.h"
}

using namespace stubtest;

TEST(StubMd5, MatchesOpenSslForAnyLengthAndSplit) {
    std::mt19937 rng(99);
    std::vector<std::size_t> lengths;
    // Runs through the padding edges: 55 bytes plus the 0x80 byte and the 8-byte length fill one
    // 64-byte block exactly, while 56 need a second; 119/120 and 183/184 repeat this.
    for (std::size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (std::size_t n : {511u, 512u, 513u, 4095u, 4096u, 65537u, 1000003u})
        lengths.push_back(n);
    for (std::size_t n : lengths) {
        Bytes data(n, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        md5_state s;
        md5_init(&s);
        for (std::size_t at = 0; at < n;) {
            // Two draws in three give 0 to 69 bytes, the rest up to 4999, capped at what is left.
            // A zero draw makes an empty update, which must leave the state unchanged.
            const std::size_t k = std::min<std::size_t>(n - at, rng() % 3 ? rng() % 70 : rng() % 5000);
            md5_update(&s, data.data() + at, static_cast<uint32_t>(k));
            at += k;
        }
        uint8_t digest[16];
        md5_final(&s, digest);
        ASSERT_EQ(Bytes(reinterpret_cast<char*>(digest), 16), md5Of(data)) << n;
    }
}

// The expected digest is written out here, so this check does not depend on md5Of.
TEST(StubMd5, KnownDigest) {
    md5_state s;
    md5_init(&s);
    md5_update(&s, "abc", 3);
    uint8_t digest[16];
    md5_final(&s, digest);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(digest), 16),
              Bytes("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16));
}
