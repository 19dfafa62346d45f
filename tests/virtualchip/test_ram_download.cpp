// RAM download and the start of the uploaded image as the flasher stub.
#include "TestHost.h"

using namespace vchiptest;
using vchip::Mode;

namespace {
constexpr uint32_t kIram = 0x40100000;
constexpr uint32_t kDram = 0x3FFE8000;
} // namespace

TEST(ChipRamDownload, TwoSegmentImageStartsAndGreets) {
    TestHost host;
    host.enterRom();
    // The code: past one block, in whole words (the IRAM takes nothing smaller).
    const Bytes text(6148, '\x5A'), data(300, '\x22');
    // The words are size, block count, block size and load address. 0x1800 is 6144, so 6148 bytes
    // need a second block that carries the last 4.
    ASSERT_TRUE(host.command(0x05, words({6148, 2, 0x1800, kIram})).ok());
    EXPECT_TRUE(host.block(0x07, text.substr(0, 0x1800), 0).ok());
    EXPECT_TRUE(host.block(0x07, text.substr(0x1800), 1).ok());
    ASSERT_TRUE(host.command(0x05, words({300, 1, 0x1800, kDram})).ok());
    EXPECT_TRUE(host.block(0x07, data, 0).ok());
    // A first word of 0 asks for a jump to the entry in the second. Entry kIram + 16 need not be
    // the start of a segment, only lie inside the upload.
    EXPECT_TRUE(host.command(0x06, words({0, kIram + 16})).ok());
    auto greeting = host.readFrame();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(*greeting, "OHAI");
    EXPECT_EQ(host.chip.mode(), Mode::Stub);
    // These eight bytes straddle the block border at 6144: four end the first block and four are
    // the whole second one.
    EXPECT_EQ(host.chip.ram(kIram + 6140, 8), text.substr(6140, 8));
    EXPECT_EQ(host.chip.ram(kDram, 300), data);
}

// The loader copies into instruction RAM a word at a time: a segment that
// is no whole number of words is refused there, and taken in data RAM. (The
// ESP32-C3's IRAM view the same: its shipped stub's upload shows it.)
TEST(ChipRamDownload, InstructionRamTakesWholeWordsOnly) {
    // Both sizes lie between one and two blocks of 0x1800, so the block count of 2 fits and only
    // the remainder by four decides: 7226 leaves 2, 7228 leaves 0.
    struct Case {
        vchip::Config config;
        uint32_t addr, size;
        bool taken;
    } cases[] = {
        {vchip::Config::esp8266(), kIram, 7226, false},
        {vchip::Config::esp8266(), kIram, 7228, true},
        {vchip::Config::esp8266(), kDram, 7226, true},
    };
    for (const Case& c : cases) {
        TestHost host(c.config);
        host.enterRom();
        EXPECT_EQ(host.command(0x05, words({c.size, 2, 0x1800, c.addr})).ok(), c.taken)
            << std::hex << c.addr << " " << std::dec << c.size;
    }
}

TEST(ChipRamDownload, EndWithoutEntryStaysInTheRom) {
    TestHost host;
    host.enterRom();
    ASSERT_TRUE(host.command(0x05, words({4, 1, 0x1800, kIram})).ok());
    ASSERT_TRUE(host.block(0x07, "abcd", 0).ok());
    // A first word of 1 ends the download without a jump. The command still succeeds, but no
    // greeting may follow and the loader stays in charge.
    EXPECT_TRUE(host.command(0x06, words({1, 0})).ok());
    EXPECT_FALSE(host.readFrame(0.2));
    EXPECT_EQ(host.chip.mode(), Mode::Rom);
}

TEST(ChipRamDownload, EntryOutsideTheUploadLeavesTheChipSilent) {
    TestHost host;
    host.enterRom();
    ASSERT_TRUE(host.command(0x05, words({4, 1, 0x1800, kIram})).ok());
    ASSERT_TRUE(host.block(0x07, "abcd", 0).ok());
    // Four bytes were loaded, so kIram + 4 is the first address past them and no longer counts as
    // uploaded. The command is acknowledged first; the chip halts only afterwards.
    EXPECT_TRUE(host.command(0x06, words({0, kIram + 4})).ok());
    EXPECT_FALSE(host.readFrame(0.5));
    EXPECT_EQ(host.chip.mode(), Mode::Halted);
}

TEST(ChipRamDownload, RefusesMalformedBeginsAndBlocks) {
    struct Case {
        const char* what;
        Bytes begin; // MEM_BEGIN data
        Bytes block; // first MEM_DATA packet, when the begin is good
    };
    const Bytes good = Bytes(16, '\x33');
    const Case cases[] = {
        {"outside RAM", words({16, 1, 0x1800, 0x40200000}), {}},
        {"runs past the end of IRAM", words({16, 1, 0x1800, 0x40107FF8}), {}},
        {"block count does not fit", words({0x2000, 1, 0x1800, kIram}), {}},
        {"block larger than the ROM takes", words({0x2000, 1, 0x2000, kIram}), {}},
        {"wrong sequence number", words({16, 1, 0x1800, kIram}), blockRequest(0x07, good, 1)},
        {"short block", words({16, 1, 0x1800, kIram}), blockRequest(0x07, good.substr(0, 12), 0)},
        {"bad checksum", words({16, 1, 0x1800, kIram}),
         request(0x07, words({16, 0, 0, 0}) + good, xorSum(good) ^ 1)},
        {"length word disagrees", words({16, 1, 0x1800, kIram}),
         request(0x07, words({15, 0, 0, 0}) + good, xorSum(good))},
    };
    for (const Case& c : cases) {
        TestHost host;
        host.enterRom();
        Response begin = host.command(0x05, c.begin);
        // An empty block marks a case whose begin must already fail, such as 0x2000 bytes
        // announced as one block of 0x1800. The other cases need a good begin before their packet
        // can be judged.
        if (c.block.empty()) {
            EXPECT_FALSE(begin.ok()) << c.what;
            continue;
        }
        ASSERT_TRUE(begin.ok()) << c.what;
        // The packet goes out raw because its header, length or checksum is wrong on purpose.
        host.send(c.block);
        auto r = host.readResponse();
        ASSERT_TRUE(r) << c.what;
        EXPECT_FALSE(r->ok()) << c.what;
        EXPECT_EQ(r->status(2)[0], '\x01') << c.what;
    }
}

TEST(ChipRamDownload, EndBeforeEveryBlockArrivedIsRefused) {
    TestHost host;
    host.enterRom();
    ASSERT_TRUE(host.command(0x05, words({0x2000, 2, 0x1800, kIram})).ok());
    ASSERT_TRUE(host.block(0x07, Bytes(0x1800, '\x01'), 0).ok());
    // 0x2000 bytes were announced and only the first 0x1800 came, so even an entry inside the
    // received part must not start.
    EXPECT_FALSE(host.command(0x06, words({0, kIram})).ok());
    EXPECT_EQ(host.chip.mode(), Mode::Rom);
}

TEST(ChipRamDownload, StubRefusesLoadsOverItself) {
    TestHost host;
    host.enterRom();
    host.startStub(Bytes(0x100, '\x11'), kIram);
    // The stub fills kIram up to 0xFF. Sixteen bytes at 0xF8 would reach 0x107 and overwrite its
    // last eight, while a load at 0x100 just clears it.
    EXPECT_FALSE(host.command(0x05, words({0x10, 1, 0x1800, kIram + 0xF8})).ok());
    EXPECT_TRUE(host.command(0x05, words({0x10, 1, 0x1800, kIram + 0x100})).ok());
}
