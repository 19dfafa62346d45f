// Our inflater against zlib: the same output for every stream zlib makes,
// whatever the cuts between the pieces it gets, and the same verdict on
// damaged streams.
#include <libdeflate.h>

#include <random>

#include "StubWire.h"

extern "C" {
#include "stub/core/inflate.h"
}

using namespace stubtest;

namespace {

struct Result {
    bool done = false;
    bool error = false;
    Bytes out;
};

// Feeds `z` in pieces whose lengths `cut` chooses, carrying the unused tail
// of each piece in front of the next one as the stub does.
template <class Cut> Result ourInflate(const Bytes& z, Cut cut, uint32_t limit = 4096) {
    auto s = std::make_unique<inflate_state>();
    inflate_init(s.get());
    Result r;
    Bytes carry;
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min(cut(), z.size() - at);
        Bytes in = carry + z.substr(at, n);
        at += n;
        std::size_t pos = 0;
        for (;;) {
            uint32_t used = 0;
            const auto st = inflate_run(s.get(), reinterpret_cast<const uint8_t*>(in.data()) + pos,
                                        static_cast<uint32_t>(in.size() - pos), &used, limit);
            pos += used;
            uint32_t piece = 0;
            while (s->pending) {
                const uint8_t* p = inflate_pending(s.get(), &piece);
                r.out.append(reinterpret_cast<const char*>(p), piece);
                inflate_take(s.get(), piece);
            }
            if (st == INFLATE_OUTPUT_FULL)
                continue;
            if (st == INFLATE_ERROR) {
                r.error = true;
                return r;
            }
            if (st == INFLATE_DONE) {
                r.done = true;
                return r;
            }
            break;
        }
        carry = in.substr(pos);
        EXPECT_LE(carry.size(), INFLATE_MAX_CARRY);
        if (at >= z.size() && n == 0)
            return r; // input exhausted without an end
    }
}

// zlib's verdict on a whole stream.
Result zlibInflate(const Bytes& z) {
    Result r;
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    zs.avail_in = static_cast<uInt>(z.size());
    char buf[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        r.out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    r.done = rc == Z_STREAM_END;
    r.error = rc == Z_DATA_ERROR || rc == Z_NEED_DICT;
    inflateEnd(&zs);
    return r;
}

Bytes randomInput(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 4), len(0, 70000);
    const std::size_t n = static_cast<std::size_t>(len(rng));
    switch (kind(rng)) {
    case 0: {
        Bytes b(n, '\0');
        for (char& c : b)
            c = static_cast<char>(rng());
        return b;
    }
    case 1:
        return realisticImage(n, static_cast<uint32_t>(rng()));
    case 2: {
        Bytes b(n, '\0'); // few symbols: short codes, long matches
        for (char& c : b)
            c = "ab\0\xFF"[rng() % 4];
        return b;
    }
    case 3:
        return Bytes(n, static_cast<char>(rng()));
    default: {
        Bytes b; // repeats at far distances (near the 32 KiB window)
        const Bytes unit = realisticImage(100 + rng() % 3000, static_cast<uint32_t>(rng()));
        while (b.size() < n)
            b += unit + Bytes(rng() % 30000, '\0');
        b.resize(n);
        return b;
    }
    }
}

TEST(Inflate, MatchesZlibOnRandomStreamsCutAnywhere) {
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; ++round) {
        const Bytes input = randomInput(rng);
        const int level = static_cast<int>(rng() % 10);
        const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
        const int strategy = strategies[rng() % 5];
        const int windowBits = 9 + static_cast<int>(rng() % 7);
        const Bytes z = zlibOf(input, level, strategy, windowBits, 1 + static_cast<int>(rng() % 9));
        const std::size_t maxCut = 1 + rng() % (rng() % 2 ? 8 : 20000);
        auto cut = [&] { return 1 + rng() % maxCut; };
        const uint32_t limit = rng() % 2 ? 4096 : 1 + rng() % (INFLATE_WINDOW - 258);
        const Result ours = ourInflate(z, cut, limit);
        ASSERT_TRUE(ours.done) << "round " << round << " level " << level << " strategy " << strategy;
        ASSERT_EQ(ours.out, input) << "round " << round;
    }
}

// The flasher compresses with libdeflate (zlib format): its streams, at every
// level, cut anywhere, inflate to the image.
TEST(Inflate, InflatesLibdeflateStreamsOfEveryLevel) {
    std::mt19937 rng(526919);
    for (int level = 1; level <= 12; ++level) {
        for (int round = 0; round < 8; ++round) {
            const Bytes input = randomInput(rng);
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            ASSERT_NE(c, nullptr);
            Bytes z(libdeflate_zlib_compress_bound(c, input.size()), '\0');
            z.resize(libdeflate_zlib_compress(c, input.data(), input.size(), &z[0], z.size()));
            libdeflate_free_compressor(c);
            ASSERT_FALSE(z.empty());
            const std::size_t maxCut = 1 + rng() % (rng() % 2 ? 8 : 20000);
            const Result ours = ourInflate(z, [&] { return 1 + rng() % maxCut; });
            ASSERT_TRUE(ours.done) << "level " << level << " round " << round;
            ASSERT_EQ(ours.out, input) << "level " << level << " round " << round;
        }
    }
}

TEST(Inflate, DamagedStreamsGetZlibsVerdict) {
    std::mt19937 rng(7);
    int rejected = 0;
    for (int round = 0; round < 2000; ++round) {
        const Bytes input = randomInput(rng).substr(0, 6000);
        Bytes z = zlibOf(input, static_cast<int>(rng() % 10));
        const int damage = static_cast<int>(rng() % 3);
        if (damage == 0 || z.size() < 3) { // flip bits
            for (int i = 0; i < 1 + static_cast<int>(rng() % 3); ++i)
                z[rng() % z.size()] ^= static_cast<char>(1u << (rng() % 8));
        } else if (damage == 1) { // cut short
            z.resize(rng() % z.size());
        } else { // random bytes after a good header
            for (std::size_t i = 2; i < z.size(); ++i)
                z[i] = static_cast<char>(rng());
        }
        const Result ref = zlibInflate(z);
        const Result ours = ourInflate(z, [&] { return 1 + rng() % 64; });
        ASSERT_EQ(ours.done, ref.done) << "round " << round;
        if (ref.done) {
            ASSERT_EQ(ours.out, ref.out) << "round " << round;
        } else {
            // zlib found it broken or short; ours never claims a good end, and
            // what it wrote before noticing is what zlib wrote too
            ASSERT_EQ(ref.out.substr(0, ours.out.size()), ours.out) << "round " << round;
            ASSERT_EQ(ours.error, ref.error) << "round " << round;
            rejected += ref.error;
        }
    }
    EXPECT_GT(rejected, 500); // the damage really reached the decoder
}

TEST(Inflate, EdgeStreams) {
    struct Case {
        const char* what;
        Bytes z;
        bool ok;
        Bytes out;
    } cases[] = {
        {"empty input", zlibOf(""), true, ""},
        // fixed codes: a match of length 3 at distance 1 before any output
        {"distance before the start", Bytes("\x78\x01\x03\x02\x00\x00", 6), false, ""},
        {"preset dictionary", Bytes("\x78\xBB\x00\x00\x00\x01", 6), false, ""},
        {"window larger than 32 KiB", Bytes("\x88\x1C\x03\x00", 4), false, ""},
        {"reserved block type", Bytes("\x78\x01\x07\x00", 4), false, ""},
        {"stored length and its complement differ", Bytes("\x78\x01\x01\x01\x00\xFF\xFF", 7), false, ""},
    };
    for (const Case& c : cases) {
        const Result ours = ourInflate(c.z, [] { return std::size_t(1); });
        const Result ref = zlibInflate(c.z);
        EXPECT_EQ(ours.done, c.ok) << c.what;
        EXPECT_EQ(ref.done, c.ok) << c.what << " (zlib)";
        if (c.ok)
            EXPECT_EQ(ours.out, c.out) << c.what;
        else
            EXPECT_TRUE(ours.error) << c.what;
    }
}

} // namespace
