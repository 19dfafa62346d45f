// Registers, RAM download, starting the flasher stub, baud rate change and
// the crystal estimate.
#include "LinkFixture.h"

using namespace romlink;
using namespace romtest;

namespace {

// A part given as std::nullopt is absent, while empty Bytes are a part of length zero; the upload
// treats the two differently. By default the entry is the start of the text.
StubImagePtr image(std::optional<Bytes> text, std::optional<Bytes> data, uint32_t entry = 0x4010E000) {
    auto img = std::make_shared<StubImage>();
    img->text = std::move(text);
    img->text_start = 0x4010E000;
    img->data = std::move(data);
    img->data_start = 0x3FFEB000;
    img->entry = entry;
    return img;
}

class StubTest : public LinkTest {
protected:
    // Answers every command with success; after the RAM download ends, the
    // "stub" greets with the given packet.
    void chipGreetsWith(const Bytes& greeting) {
        // The greeting is captured by value because the handler runs long after this function has
        // returned. The command's answer is queued before the greeting, which is the order in
        // which run_stub reads them.
        port->onPacket = [this, greeting](const Bytes& req) {
            port->queuePacket(response(static_cast<uint8_t>(req[1]), 0, H("00 00")));
            if (static_cast<uint8_t>(req[1]) == ESPLoader::ESP_MEM_END)
                port->queuePacket(greeting);
        };
    }
};

TEST_F(LinkTest, ReadRegReturnsTheValueWord) {
    auto loader = make();
    // The second argument is the status at the end of the answer: 00 00 means success. The first
    // is the value word that read_reg returns.
    answerEvery(0xDEADBEEF, H("00 00"));
    EXPECT_EQ(loader->read_reg(0x3FF00050), 0xDEADBEEFu);
    EXPECT_EQ(requestOp(0), 0x0A /* READ_REG */);
    EXPECT_EQ(requestData(0), words({0x3FF00050}));
}

TEST_F(LinkTest, ReadRegFailureShowsAddressAndResponseData) {
    auto loader = make();
    // A first status byte other than zero marks failure, and the raw bytes appear in the message
    // as hex.
    answerEvery(0, H("01 02"));
    EXPECT_THROW_MSG(loader->read_reg(0x3FF00050), FatalError,
                     "Failed to read register address 3ff00050 (result was 0102)");
    // An answer with no data at all has no status to look at. It must count as a failure with an
    // empty result, not as success.
    answerEvery(0, Bytes());
    EXPECT_THROW_MSG(loader->read_reg(0x1000), FatalError,
                     "Failed to read register address 00001000 (result was )");
}

TEST_F(LinkTest, WriteRegWithoutAndWithDelayGroup) {
    auto loader = make();
    answerEvery(0, H("00 00"));
    // With no delay after the write, one group of four words is sent: address, value, mask and
    // delay.
    loader->write_reg(0x60000200, 0x11, 0xFF, 5);
    EXPECT_EQ(requestOp(0), 0x09 /* WRITE_REG */);
    EXPECT_EQ(requestData(0), words({0x60000200, 0x11, 0xFF, 5}));

    // The delay after the write travels as a second group: address 0x60000078, value 0, mask 0,
    // and 100 in the delay position. The first group's own delay stays 0.
    loader->write_reg(0x60000200, 0x11, 0xFFFFFFFF, 0, 100);
    EXPECT_EQ(requestData(1), words({0x60000200, 0x11, 0xFFFFFFFF, 0, 0x60000078, 0, 0, 100}));
}

TEST_F(LinkTest, WriteRegFailure) {
    auto loader = make();
    answerEvery(0, H("01 07"));
    EXPECT_THROW_MSG(loader->write_reg(0x1, 2), FatalError,
                     "Failed to write target memory (result was 0107)");
}

// update_reg reads, changes the field and writes the whole word back, so it costs two requests.
// The fake chip gives both the same answer; the value word matters just for the read.
TEST_F(LinkTest, UpdateRegReplacesTheMaskedField) {
    auto loader = make();
    answerEvery(0xAABBCCDD, H("00 00"));
    // The shift for mask 0x0000FF00 is 8, so 0x12 becomes 0x1200. Clearing the field in 0xAABBCCDD
    // leaves 0xAABB00DD, and the result is 0xAABB12DD.
    EXPECT_EQ(loader->update_reg(0x60000000, 0x0000FF00, 0x12), 0xAABB12DDu);
    ASSERT_EQ(port->packets.size(), 2u);
    EXPECT_EQ(requestOp(0), 0x0A /* READ_REG */);
    // The bits outside the field were merged on the host, so the write uses the full mask.
    EXPECT_EQ(requestData(1), words({0x60000000, 0xAABB12DD, 0xFFFFFFFF, 0}));
}

TEST_F(LinkTest, UpdateRegCutsAValueWiderThanTheField) {
    auto loader = make();
    answerEvery(0x00000000, H("00 00"));
    // 0x1FF shifted by 4 is 0x1FF0, and the mask cuts it to 0xF0. Without the cut the extra bits
    // would spill into the neighbouring fields.
    EXPECT_EQ(loader->update_reg(0x60000000, 0x000000F0, 0x1FF), 0x000000F0u);
}

// A zero mask has no lowest set bit, so no shift can be derived from it. The refusal has to come
// before the read request goes out.
TEST_F(LinkTest, UpdateRegRefusesAZeroMaskBeforeSending) {
    auto loader = make();
    EXPECT_THROW(loader->update_reg(0x60000000, 0, 1), FatalError);
    EXPECT_TRUE(port->packets.empty());
}

// The shift is the position of the lowest set bit: 0x0000FF00 has eight zeros below it. The bounds
// 0 and 31 are covered by the lowest and the highest bit.
TEST(MaskToShift, CountsZeroBitsBelowTheFirstOne) {
    EXPECT_EQ(ESPLoader::_mask_to_shift(1), 0);
    EXPECT_EQ(ESPLoader::_mask_to_shift(0x0000FF00), 8);
    EXPECT_EQ(ESPLoader::_mask_to_shift(0x80000000), 31);
}

TEST_F(LinkTest, MemFinishWords) {
    auto loader = make();
    answerEvery(0, H("00 00"));
    loader->mem_finish(0);
    loader->mem_finish(0x4010E004);
    // The first word is 1 when there is no entry to jump to and 0 when there is one; the second
    // word is the entry itself.
    EXPECT_EQ(requestData(0), words({1, 0}));
    EXPECT_EQ(requestData(1), words({0, 0x4010E004}));
}

// On the ROM mem_finish reports trouble through its return value, because run_stub must go on to
// wait for the greeting even if the final answer is bad or lost. On the stub the same silence is
// an error.
TEST_F(LinkTest, MemFinishOnRomIgnoresFailureAndSilenceOnStubNot) {
    auto rom = make();
    answerEvery(0, H("01 05"));
    EXPECT_FALSE(rom->mem_finish(0));
    // Without a handler the fake port leaves requests unanswered, here and for the stub loader
    // below.
    port->onPacket = nullptr;
    double before = clock->now();
    EXPECT_FALSE(rom->mem_finish(0));
    EXPECT_NEAR(clock->now() - before, 0.05, 1e-9); // the ROM answer time-out

    TestOnlyStubLoader stub(*rom);
    EXPECT_THROW_MSG(stub.mem_finish(0), FatalError, "Timed out waiting for packet header");
}

TEST_F(LinkTest, MemBlockCarriesHeaderAndChecksum) {
    auto loader = make();
    answerEvery(0, H("00 00"));
    loader->mem_block(H("01 02"), 3);
    // The header holds the block length 2, the block number 3 and two zero words; the payload
    // follows directly.
    EXPECT_EQ(requestData(0), words({2, 3, 0, 0}) + H("01 02"));
    // The checksum covers the payload and not the header. It starts from 0xEF and takes the XOR of
    // each byte: 0xEF with 0x01 gives 0xEE, and with 0x02 gives 0xEC. It is sent as a
    // little-endian word at offset 4 of the packet.
    EXPECT_EQ(port->packets[0].substr(4, 4), H("ec 00 00 00"));
}

// One image and the requests its upload must cause, in order. A missing part and an empty part are
// separate cases, hence the optionals.
struct RamBlockCase {
    const char* name;
    std::optional<Bytes> text;
    std::optional<Bytes> data;
    // Per request: opcode and the first words of its data.
    std::vector<std::pair<uint8_t, Bytes>> requests;
};

std::ostream& operator<<(std::ostream& os, const RamBlockCase& c) {
    return os << c.name;
}

class RunStubUpload : public StubTest, public ::testing::WithParamInterface<RamBlockCase> {};

TEST_P(RunStubUpload, SplitsPartsIntoRamBlocks) {
    auto rom = make<TestOnlyRomWithStub>();
    chipGreetsWith(Bytes("OHAI"));
    rom->run_stub(image(GetParam().text, GetParam().data, 0x4010E004));
    const auto& expected = GetParam().requests;
    // The count must be right before the loop, which indexes the recorded packets by the expected
    // ones.
    ASSERT_EQ(port->packets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requestOp(i), expected[i].first) << "request " << i;
        // The comparison covers as many bytes as the case lists, so a full block of 6144 bytes can
        // be checked by its header alone.
        EXPECT_EQ(spaced_hex(requestData(i).substr(0, expected[i].second.size())),
                  spaced_hex(expected[i].second))
            << "request " << i;
    }
}

// Written as numbers and not taken from ESPLoader, so a wrong constant there would show up here.
constexpr uint8_t BEGIN = 0x05; // the RAM download opcodes as the chip expects them
constexpr uint8_t DATA = 0x07;
constexpr uint8_t END = 0x06;

// The block count is the length divided by 6144, rounded up: 6145 bytes make two blocks of 6144
// and 1. Block numbers start again at 0 for each part. An empty part still sends its begin request
// with 0 blocks, while an absent part sends nothing; the end request with the entry comes last in
// all cases.
INSTANTIATE_TEST_SUITE_P(Parts, RunStubUpload,
                         ::testing::Values(RamBlockCase{"one_full_block",
                                                        Bytes(6144, 'T'),
                                                        std::nullopt,
                                                        {{BEGIN, words({6144, 1, 6144, 0x4010E000})},
                                                         {DATA, words({6144, 0, 0, 0})},
                                                         {END, words({0, 0x4010E004})}}},
                                           RamBlockCase{"one_byte_over",
                                                        Bytes(6145, 'T'),
                                                        std::nullopt,
                                                        {{BEGIN, words({6145, 2, 6144, 0x4010E000})},
                                                         {DATA, words({6144, 0, 0, 0})},
                                                         {DATA, words({1, 1, 0, 0}) + "T"},
                                                         {END, words({0, 0x4010E004})}}},
                                           RamBlockCase{"text_then_data",
                                                        Bytes(10, 'T'),
                                                        Bytes(3, 'D'),
                                                        {{BEGIN, words({10, 1, 6144, 0x4010E000})},
                                                         {DATA, words({10, 0, 0, 0}) + "TTTTTTTTTT"},
                                                         {BEGIN, words({3, 1, 6144, 0x3FFEB000})},
                                                         {DATA, words({3, 0, 0, 0}) + "DDD"},
                                                         {END, words({0, 0x4010E004})}}},
                                           RamBlockCase{"empty_part_is_announced",
                                                        Bytes(),
                                                        std::nullopt,
                                                        {{BEGIN, words({0, 0, 6144, 0x4010E000})},
                                                         {END, words({0, 0x4010E004})}}},
                                           RamBlockCase{"missing_parts_are_skipped",
                                                        std::nullopt,
                                                        std::nullopt,
                                                        {{END, words({0, 0x4010E004})}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StubTest, RunStubReturnsAStubLoaderOnTheSamePort) {
    auto rom = make<TestOnlyRomWithStub>(true);
    // Set before run_stub, because the stub loader takes over the state the ROM loader has at that
    // moment. Trace mode was switched on through make and must carry over as well.
    rom->secure_download_mode = true;
    chipGreetsWith(Bytes("OHAI"));
    int resets_before = port->inputResets;
    LoaderPtr stub = rom->run_stub(image(Bytes(4, 'T'), std::nullopt));
    ASSERT_TRUE(stub);
    EXPECT_TRUE(stub->IS_STUB());
    EXPECT_EQ(stub->shared_port(), rom->shared_port());
    EXPECT_TRUE(stub->secure_download_mode);
    EXPECT_TRUE(stub->trace_enabled());
    // The input is flushed exactly once in the whole run.
    EXPECT_EQ(port->inputResets, resets_before + 1);
    // The single entry is from creating the ROM loader. The port is already open at the right rate
    // when the stub loader takes it over.
    EXPECT_EQ(port->baudsSet.size(), 1u) << "the stub object must not set the baud rate again";
}

TEST_F(StubTest, RunStubConsoleLines) {
    auto rom = make<TestOnlyRomWithStub>();
    chipGreetsWith(Bytes("OHAI"));
    rom->run_stub(image(Bytes(4, 'T'), std::nullopt));
    EXPECT_EQ(console, "Uploading stub...\nRunning stub...\nStub running...\n");
}

TEST_F(StubTest, RunStubUsesTheContextsImageForTheChip) {
    // The context's images are looked up by chip name, which is TESTCHIP for this ROM class;
    // run_stub() without an argument depends on that lookup.
    stubs["TESTCHIP"] = image(Bytes(4, 'T'), std::nullopt);
    auto rom = make<TestOnlyRomWithStub>();
    chipGreetsWith(Bytes("OHAI"));
    EXPECT_TRUE(rom->run_stub());
    // Four bytes of text in one block at the image's start address show that it was the registered
    // image that went out.
    EXPECT_EQ(requestData(0), words({4, 1, 6144, 0x4010E000}));
}

TEST_F(StubTest, RomThatStaysSilentAfterMemEndStillGetsTheGreeting) {
    auto rom = make<TestOnlyRomWithStub>();
    // Returning early leaves the end request without its normal answer. run_stub gets past this
    // because mem_finish on the ROM tolerates silence, and then finds the greeting.
    port->onPacket = [this](const Bytes& req) {
        if (static_cast<uint8_t>(req[1]) == ESPLoader::ESP_MEM_END) {
            port->queue(Bytes()); // the answer never comes
            port->queuePacket(Bytes("OHAI"));
            return;
        }
        port->queuePacket(response(static_cast<uint8_t>(req[1]), 0, H("00 00")));
    };
    EXPECT_TRUE(rom->run_stub(image(Bytes(4, 'T'), std::nullopt)));
}

TEST_F(StubTest, NoGreetingIsTheHeaderTimeOut) {
    auto rom = make<TestOnlyRomWithStub>();
    // The end request is answered here too, so the upload succeeds and the time-out comes from
    // waiting for the greeting.
    answerEvery(0, H("00 00"));
    EXPECT_THROW_MSG(rom->run_stub(image(Bytes(4, 'T'), std::nullopt)), FatalError,
                     "Timed out waiting for packet header");
}

// Three separate reasons to refuse: no image for the chip, a loader class without a stub, and a
// loader that is a stub already. Each must be found before the first packet, so that the board's
// RAM stays untouched.
TEST_F(StubTest, RunStubRefusalsSendNothing) {
    auto rom = make<TestOnlyRomWithStub>();
    EXPECT_THROW_MSG(rom->run_stub(), FatalError,
                     "No flasher stub is available for TESTCHIP. This build cannot write to this chip.");
    auto plain = make();
    EXPECT_THROW(plain->run_stub(image(Bytes(4, 'T'), std::nullopt)), FatalError) << "no stub loader class";
    TestOnlyStubLoader stub(*rom);
    EXPECT_THROW_MSG(stub.run_stub(image(Bytes(4, 'T'), std::nullopt)), FatalError,
                     "Not possible for a stub to load another stub (memory likely to overlap.)");
    EXPECT_TRUE(port->packets.empty());
}

// A load range given by start and length, and whether the resident stub stands in its way.
struct OverlapCase {
    uint32_t load_start;
    uint32_t size;
    bool refused;
};

std::ostream& operator<<(std::ostream& os, const OverlapCase& c) {
    return os << std::hex << c.load_start << "+" << c.size;
}

class MemBeginOnStub : public StubTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(MemBeginOnStub, RefusesRangesOverTheResidentStub) {
    auto rom = make<TestOnlyRomWithStub>();
    chipGreetsWith(Bytes("OHAI"));
    // text 0x4010E000-0x4010E100, data 0x3FFEB000-0x3FFEB010
    LoaderPtr stub = rom->run_stub(image(Bytes(0x100, 'T'), Bytes(0x10, 'D')));
    // Drops the packets of the upload, so the checks below count what mem_begin sends and nothing
    // else.
    port->packets.clear();
    // Replaces the greeting handler, so an accepted mem_begin gets a plain success answer.
    answerEvery(0, H("00 00"));
    const OverlapCase& c = GetParam();
    if (c.refused) {
        EXPECT_THROW(stub->mem_begin(c.size, 1, 6144, c.load_start), FatalError);
        EXPECT_TRUE(port->packets.empty());
    } else {
        EXPECT_NO_THROW(stub->mem_begin(c.size, 1, 6144, c.load_start));
        EXPECT_EQ(port->packets.size(), 1u);
    }
}

// Ranges are half-open. 0x4010D000 + 0x1000 ends at 0x4010E000, where the text begins, and is
// allowed; one byte more overlaps. A load may also start at 0x4010E100, the first address after
// the text. The data part is checked the same way, from its last byte 0x3FFEB00F and from a range
// ending at 0x3FFEB000.
INSTANTIATE_TEST_SUITE_P(Ranges, MemBeginOnStub,
                         ::testing::Values(OverlapCase{0x4010D000, 0x1000, false}, // ends at text start
                                           OverlapCase{0x4010D000, 0x1001, true},
                                           OverlapCase{0x4010E0FF, 1, true},
                                           OverlapCase{0x4010E100, 0x100, false},
                                           OverlapCase{0x3FFEB00F, 4, true},
                                           OverlapCase{0x3FFE0000, 0xB000, false}));

// The ends in the message are exclusive: 0x3FFEB000 + 0x10 gives 0x3FFEB010 for the stub, and
// 0x3FFEB008 + 0x20 gives 0x3FFEB028 for the load.
TEST_F(StubTest, OverlapMessageNamesBothRanges) {
    auto rom = make<TestOnlyRomWithStub>();
    chipGreetsWith(Bytes("OHAI"));
    LoaderPtr stub = rom->run_stub(image(Bytes(0x100, 'T'), Bytes(0x10, 'D')));
    EXPECT_THROW_MSG(stub->mem_begin(0x20, 1, 6144, 0x3FFEB008), FatalError,
                     "Software loader is resident at 0x3ffeb000-0x3ffeb010. Can't load binary at overlapping "
                     "address range 0x3ffeb008-0x3ffeb028. Either change binary loading address, or use the "
                     "--no-stub option to disable the software loader.");
}

TEST_F(LinkTest, ChangeBaudOnStubAndOnEsp32Rom) {
    auto rom = make<TestOnlyEsp32FamilyRom>();
    answerEvery(0, H("00 00 00 00"));
    rom->change_baud(460800);
    EXPECT_EQ(requestOp(0), 0x0F /* CHANGE_BAUDRATE */);
    // The ROM gets 0 in place of the old rate.
    EXPECT_EQ(requestData(0), words({460800, 0}));
    EXPECT_EQ(port->baudRate(), 460800);

    // Puts the port back to its first rate, because the stub request takes its second word from
    // the rate the port has now.
    port->setBaudRate(115200);
    TestOnlyStubLoader stub(*rom);
    port->packets.clear();
    stub.change_baud(460800);
    EXPECT_EQ(requestData(0), words({460800, 115200}));
    EXPECT_EQ(port->baudRate(), 460800);
}

TEST_F(LinkTest, ChangeBaudConsoleWaitAndFlush) {
    auto rom = make<TestOnlyEsp32FamilyRom>();
    answerEvery(0, H("01 02 00 00")); // status is not examined
    int resets = port->inputResets;
    double before = clock->now();
    rom->change_baud(921600);
    EXPECT_EQ(console, "Changing baud rate to 921600\nChanged.\n");
    // After the switch the loader waits 0.05 seconds on the clock and then flushes the input once,
    // so bytes garbled during the change are not taken for an answer.
    EXPECT_NEAR(clock->now() - before, 0.05, 1e-9);
    EXPECT_EQ(port->inputResets, resets + 1);
}

// The port changes its rate after the chip has answered. With no answer it must stay at 115200,
// where the board can still be reached, and the console must not claim success.
TEST_F(LinkTest, ChangeBaudWithoutAnswerKeepsTheOldRate) {
    auto rom = make<TestOnlyEsp32FamilyRom>();
    EXPECT_THROW_MSG(rom->change_baud(460800), FatalError, "Timed out waiting for packet header");
    EXPECT_EQ(port->baudRate(), 115200);
    EXPECT_EQ(console, "Changing baud rate to 460800\n");
}

TEST_F(LinkTest, ChangeBaudRefusedByTheDriver) {
    // Makes the fake driver reject this one rate. The chip has already answered the command by
    // then, so the error comes from the host side of the change.
    port->refusedBaud = 460800;
    auto rom = make<TestOnlyEsp32FamilyRom>();
    answerEvery(0, H("00 00 00 00"));
    EXPECT_THROW_MSG(rom->change_baud(460800), FatalError,
                     "Failed to set baud rate 460800. The driver may not support this rate.");
}

} // namespace
