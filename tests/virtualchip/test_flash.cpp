// Flash writes (plain and compressed), digest, erase and read-back.
#include <zlib.h>

#include <numeric>

#include "TestHost.h"

using namespace vchiptest;
using vchip::Mode;

namespace {
Bytes pattern(std::size_t n, uint32_t seed = 1) {
    Bytes out(n, '\0');
    uint32_t x = seed;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) & 0x3F); // compressible, but not trivially
    }
    return out;
}
Bytes deflate(const Bytes& in) {
    uLongf size = compressBound(in.size());
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(),
              9);
    out.resize(size);
    return out;
}
uint32_t blocksOf(std::size_t n, uint32_t size) {
    return static_cast<uint32_t>((n + size - 1) / size);
}
void stubHost(TestHost& host) {
    host.enterRom();
    host.startStub();
}
// Writes `image` at `offset` compressed through the stub; returns the last response.
Response compressedWrite(TestHost& host, const Bytes& image, uint32_t offset, uint32_t blockSize = 0x4000) {
    const Bytes z = deflate(image);
    const uint32_t n = blocksOf(z.size(), blockSize);
    Response r = host.command(0x10, words({static_cast<uint32_t>(image.size()), n, blockSize, offset}));
    for (uint32_t seq = 0; seq < n && r.ok(); ++seq)
        r = host.block(0x11, z.substr(seq * blockSize, blockSize), seq);
    return r;
}
} // namespace

TEST(ChipFlash, CompressedWriteInflatesToTheImage) {
    TestHost host;
    stubHost(host);
    const Bytes image = pattern(100000);
    ASSERT_TRUE(compressedWrite(host, image, 0x10000).ok());
    EXPECT_TRUE(host.command(0x04, u32(1)).ok());
    EXPECT_EQ(host.chip.flash(0x10000, 100000), image);
    EXPECT_EQ(host.chip.flash(0x10000 + 100000, 16), Bytes(16, '\xFF'));
    EXPECT_EQ(host.chip.mode(), Mode::Stub);
}

// The stub's end with reboot is a software reset: the firmware starts only
// where the reset samples the straps again; otherwise the loader comes back.
TEST(ChipFlash, FinishWithRebootIsASoftwareReset) {
    for (const auto& [reset, after] : {std::pair{vchip::SoftwareReset::BootsFirmware, Mode::Firmware},
                                       std::pair{vchip::SoftwareReset::KeepsStraps, Mode::Rom}}) {
        vchip::Config config;
        config.softwareReset = reset;
        TestHost host(config);
        stubHost(host);
        ASSERT_TRUE(compressedWrite(host, pattern(5000), 0).ok());
        EXPECT_TRUE(host.command(0x04, u32(0)).ok());
        host.clock->sleep(0.5);
        EXPECT_EQ(host.chip.mode(), after);
        EXPECT_EQ(host.chip.uartBaud(), 115200);
    }
}

TEST(ChipFlash, CompressedWriteRefusals) {
    const Bytes image = pattern(40000);
    const Bytes z = deflate(image);
    const uint32_t n = blocksOf(z.size(), 0x1000);
    struct Case {
        const char* what;
        Bytes begin;
        std::vector<Bytes> blocks; // sent in order; the last one, or the end after it, must be refused
    } cases[] = {
        {"block size above the stub's", words({40000, 1, 0x8000, 0}), {}},
        {"past the end of the flash", words({40000, n, 0x1000, 0x3FF000}), {}},
        {"sequence skipped", words({40000, n, 0x1000, 0}), {blockRequest(0x11, z.substr(0, 0x1000), 1)}},
        {"bad checksum",
         words({40000, n, 0x1000, 0}),
         {request(0x11, words({0x1000, 0, 0, 0}) + z.substr(0, 0x1000), xorSum(z.substr(0, 0x1000)) ^ 0x80)}},
        {"short block that is not the last",
         words({40000, n, 0x1000, 0}),
         {blockRequest(0x11, z.substr(0, 0x800), 0)}},
        {"more data than declared", words({30000, n, 0x1000, 0}), {}},
        {"not a zlib stream", words({40000, 1, 0x1000, 0}), {blockRequest(0x11, Bytes(100, '\x13'), 0)}},
        {"data without begin", {}, {blockRequest(0x11, z.substr(0, 0x1000), 0)}},
    };
    for (Case& c : cases) {
        TestHost host;
        stubHost(host);
        if (!c.begin.empty()) {
            Response begin = host.command(0x10, c.begin);
            if (c.blocks.empty() && std::string(c.what) != "more data than declared") {
                EXPECT_FALSE(begin.ok()) << c.what;
                continue;
            }
            ASSERT_TRUE(begin.ok()) << c.what;
        }
        if (c.blocks.empty()) { // send the whole stream, expect a refusal on the way
            bool refused = false;
            for (uint32_t seq = 0; seq < n && !refused; ++seq)
                refused = !host.block(0x11, z.substr(seq * 0x1000, 0x1000), seq).ok();
            // The stub answers a block before it inflates it, so what the
            // stream breaks shows in the next answer: at the latest the end's.
            EXPECT_TRUE(refused || !host.command(0x12, u32(1)).ok()) << c.what;
            continue;
        }
        for (const Bytes& b : c.blocks) {
            host.send(b);
            auto r = host.readResponse();
            ASSERT_TRUE(r) << c.what;
            EXPECT_TRUE(!r->ok() || !host.command(0x12, u32(1)).ok()) << c.what;
        }
    }
}

TEST(ChipFlash, FinishBeforeTheStreamEndedIsRefused) {
    TestHost host;
    stubHost(host);
    const Bytes z = deflate(pattern(50000));
    const uint32_t n = blocksOf(z.size(), 0x1000);
    ASSERT_GT(n, 1u);
    ASSERT_TRUE(host.command(0x10, words({50000, n, 0x1000, 0})).ok());
    ASSERT_TRUE(host.block(0x11, z.substr(0, 0x1000), 0).ok());
    EXPECT_FALSE(host.command(0x04, u32(1)).ok());
}

TEST(ChipFlash, RomPlainWriteNeedsFullBlocksAndProgramsOnlyErasedBits) {
    TestHost host;
    host.enterRom();
    host.chip.storeFlash(0x2000, Bytes(0x400, '\x0F')); // left over, outside the write
    ASSERT_TRUE(host.command(0x02, words({0x1000, 2, 0x400, 0})).ok());
    const Bytes b0 = pattern(0x400, 7), b1 = pattern(0x400, 8);
    EXPECT_TRUE(host.block(0x03, b0, 0).ok());
    EXPECT_FALSE(host.block(0x03, b1.substr(0, 0x200), 1).ok()); // short block
    EXPECT_TRUE(host.block(0x03, b1, 1).ok());
    EXPECT_FALSE(host.block(0x03, b1, 2).ok()); // beyond the declared blocks
    EXPECT_EQ(host.chip.flash(0, 0x800), b0 + b1);

    // Writing over bytes that nobody erased clears bits only.
    ASSERT_TRUE(host.command(0x02, words({0, 1, 0x400, 0x2000})).ok());
    EXPECT_TRUE(host.block(0x03, Bytes(0x400, '\xF3'), 0).ok());
    EXPECT_EQ(host.chip.flash(0x2000, 4), Bytes(4, '\x03'));
}

TEST(ChipFlash, EndWordDecidesWhereTheChipGoes) {
    // The ROM leaves its loader on either word: 0 reboots, 1 jumps into the
    // application. Only the stub stays on 1.
    struct Case {
        bool stub;
        uint32_t word;
        Mode after;
        int boots; // resets since power-on, the reset into the ROM included
    } cases[] = {
        {false, 0, Mode::Firmware, 3},
        {false, 1, Mode::Firmware, 2},
        {true, 0, Mode::Rom, 3}, // a software reset: the latched straps bring the loader back
        {true, 1, Mode::Stub, 2},
    };
    for (const Case& c : cases) {
        TestHost host;
        host.enterRom();
        if (c.stub)
            host.startStub();
        ASSERT_TRUE(host.command(0x02, words({0, 0, c.stub ? 0x4000u : 0x400u, 0})).ok());
        EXPECT_TRUE(host.command(0x04, u32(c.word)).ok());
        host.clock->sleep(0.5);
        EXPECT_EQ(host.chip.mode(), c.after) << c.stub << c.word;
        EXPECT_EQ(host.chip.bootCount(), c.boots) << c.stub << c.word;
    }
}

TEST(ChipFlash, Esp8266RomOverErasesAtFlashBegin) {
    // (offset, erase size sent) -> range the ROM really erases. The host sends
    // a corrected size so that the real erase covers what it writes.
    struct Case {
        uint32_t offset, eraseSize;
        vchip::ByteRange erased;
    } cases[] = {
        {0x0, 0x1000, {0x0, 0x2000}},   // corrected size for one sector
        {0x0, 0x8000, {0x0, 0x10000}},  // corrected size for 64 KiB
        {0x0, 0x10000, {0x0, 0x20000}}, // uncorrected 64 KiB: twice as much
        {0x1000, 0x31000, {0x1000, 0x40000}}, {0xE000, 0x2000, {0xE000, 0x4000}}, {0x0, 0x0, {0, 0}},
    };
    for (const Case& c : cases) {
        TestHost host;
        host.enterRom();
        ASSERT_TRUE(host.command(0x02, words({c.eraseSize, 0, 0x400, c.offset})).ok());
        const auto log = host.chip.eraseLog();
        if (c.eraseSize == 0) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << std::hex << c.offset;
        EXPECT_EQ(log[0], c.erased) << std::hex << c.offset << " " << c.eraseSize << " got " << log[0].offset
                                    << "+" << log[0].size;
    }
}

TEST(ChipFlash, RomEraseTakesTimeBeforeItAnswers) {
    TestHost host;
    host.enterRom();
    const double before = host.clock->now();
    ASSERT_TRUE(host.command(0x02, words({0xF0000, 0x400, 0x400, 0})).ok()); // erases 1 MiB
    EXPECT_GE(host.clock->now() - before, 256 * 0.002);
}

TEST(ChipFlash, Md5OfARegion) {
    TestHost host;
    stubHost(host);
    // MD5 of 16 erased bytes differs from that of nothing; check the known empty digest.
    Response empty = host.command(0x13, words({0, 0, 0, 0}));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.body(2), Bytes("\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec\xf8\x42\x7e", 16));
    EXPECT_FALSE(host.command(0x13, words({0x3FFFF0, 0x20, 0, 0})).ok()); // past the end
}

TEST(ChipFlash, Esp32RomAnswersMd5AsHexText) {
    TestHost host(vchip::Config::esp32());
    host.enterRom();
    Response r = host.command(0x13, words({0, 0, 0, 0}));
    EXPECT_EQ(r.data, Bytes("d41d8cd98f00b204e9800998ecf8427e") + Bytes(4, '\0'));
}

TEST(ChipFlash, StubErasesChipAndAlignedRegions) {
    TestHost host;
    stubHost(host);
    host.chip.storeFlash(0, Bytes(0x3000, '\0'));
    struct Case {
        uint32_t offset, size;
        bool ok;
    } cases[] = {
        {0x800, 0x1000, false}, {0x1000, 0x1800, false}, {0x1000, 0x1000, true}, {0x3FF000, 0x2000, false}};
    for (const Case& c : cases)
        EXPECT_EQ(host.command(0xD1, words({c.offset, c.size})).ok(), c.ok)
            << std::hex << c.offset << " " << c.size;
    EXPECT_EQ(host.chip.flash(0, 0x3000), Bytes(0x1000, '\0') + Bytes(0x1000, '\xFF') + Bytes(0x1000, '\0'));
    EXPECT_TRUE(host.command(0xD0).ok());
    EXPECT_EQ(host.chip.flash(0, 0x3000), Bytes(0x3000, '\xFF'));
}

// A fidelity test of the board's read stream; the link's read_flash is
// tested against this board in tests/romlink/test_spiflash.cpp.
TEST(ReadFlashFidelity, StubStreamsPacketsAgainstAcknowledgementsThenTheDigest) {
    TestHost host;
    stubHost(host);
    const Bytes image = pattern(0x2800, 3);
    host.chip.storeFlash(0x1000, image);
    ASSERT_TRUE(host.command(0xD2, words({0x1000, 0x2800, 0x1000, 2})).ok());
    Bytes got;
    while (got.size() < image.size()) {
        auto f = host.readFrame();
        ASSERT_TRUE(f);
        got += *f;
        host.port->write(frame(u32(static_cast<uint32_t>(got.size()))));
    }
    EXPECT_EQ(got, image);
    auto digest = host.readFrame();
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), 16u);
    // The link is back to commands afterwards.
    EXPECT_TRUE(host.command(0x0A, u32(0x40001000)).ok());
}
