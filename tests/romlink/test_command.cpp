// Command protocol: request packets, checksum, response matching, status
// bytes, time-outs, errors and the guards of loader-specific operations.
#include "LinkFixture.h"

using namespace romlink;
using namespace romtest;

namespace {

struct ChecksumCase {
    Bytes data;
    uint8_t initial;
    uint8_t expected;
};

// GoogleTest prints a failing parameter through this operator. It finds the operator by
// argument-dependent lookup, so it has to stay in the namespace of ChecksumCase.
std::ostream& operator<<(std::ostream& os, const ChecksumCase& c) {
    return os << spaced_hex(c.data) << " from " << int(c.initial);
}

class Checksum : public ::testing::TestWithParam<ChecksumCase> {};

// The vectors can be followed by hand: EF ^ 01 ^ 02 is EC, and EF ^ EF is 00. FF FF cancels out,
// as do 1000 copies of 5A because their number is even, and empty data returns the initial value.
TEST_P(Checksum, XorsDataIntoInitialValue) {
    EXPECT_EQ(ESPLoader::checksum(GetParam().data, GetParam().initial), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Checksum,
                         ::testing::Values(ChecksumCase{Bytes(), 0xEF, 0xEF},
                                           ChecksumCase{H("01 02"), 0xEF, 0xEC},
                                           ChecksumCase{H("ef"), 0xEF, 0x00},
                                           ChecksumCase{H("ff ff"), 0x12, 0x12},
                                           ChecksumCase{Bytes(1000, '\x5A'), 0xEF, 0xEF}));

TEST_F(LinkTest, RequestPacketOfARegisterRead) {
    auto loader = make();
    answerEvery(0x12345678, H("00 00"));
    auto r = loader->command(0x0A, H("00 10 00 40"));
    ASSERT_EQ(port->packets.size(), 1u);
    // The expected bytes are direction 00, opcode 0a, length 4 with the low byte first, four
    // checksum bytes, then the data. Both sides are turned into text so that a mismatch is
    // readable.
    EXPECT_EQ(spaced_hex(port->packets[0]), spaced_hex(H("00 0a 04 00 00 00 00 00 00 10 00 40")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0x12345678u);
    EXPECT_EQ(r->data, H("00 00"));
}

TEST_F(LinkTest, ChecksumGoesIntoTheHeaderAsOneByte) {
    auto loader = make();
    answerEvery(0, H("00 00"));
    loader->command(ESPLoader::ESP_MEM_DATA, H("01 02"), ESPLoader::checksum(H("01 02")));
    // The checksum field starts at offset 4. No initial value is passed, and EC shows that the
    // default is EF; the other three bytes of the field stay zero.
    EXPECT_EQ(port->packets[0].substr(4, 4), H("ec 00 00 00"));
}

TEST_F(LinkTest, EchoesFragmentsAndStrayResponsesAreSkipped) {
    auto loader = make();
    // Five packets that must not match come before the real answer. The failed ESP_MEM_END has
    // error 4; with error 5 it would count as an unknown command, as the UnknownCommand tests
    // show.
    port->onPacket = [this](const Bytes& req) {
        port->queuePacket(req);                                          // echo, direction 00
        port->queuePacket(H("01 0a 00"));                                // fragment
        port->queuePacket(response(ESPLoader::ESP_SYNC, 1, H("00 00"))); // surplus sync answers
        port->queuePacket(response(ESPLoader::ESP_SYNC, 2, H("00 00")));
        port->queuePacket(response(ESPLoader::ESP_MEM_END, 3, H("01 04"))); // failure, not "unknown"
        port->queuePacket(response(ESPLoader::ESP_READ_REG, 0xCAFE, H("00 00")));
    };
    EXPECT_EQ(loader->command(ESPLoader::ESP_READ_REG, words({0}))->value, 0xCAFEu);
    // Nothing is left over, so the strays were consumed on the way to the match rather than left
    // for the next command.
    EXPECT_EQ(port->pendingIncoming(), 0u);
}

class PacketLimit : public LinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(PacketLimit, MatchWithinTheFirstHundredPacketsIsReturned) {
    int strays = GetParam();
    auto loader = make();
    // With 99 strays the answer is packet 100, the last one looked at; with 100 it is packet 101
    // and the command gives up.
    for (int i = 0; i < strays; ++i)
        port->queuePacket(response(ESPLoader::ESP_SYNC, 0, H("00 00")));
    port->queuePacket(response(ESPLoader::ESP_READ_REG, 7, H("00 00")));
    if (strays < 100) {
        EXPECT_EQ(loader->command(ESPLoader::ESP_READ_REG, words({0}))->value, 7u);
    } else {
        EXPECT_THROW_MSG(loader->command(ESPLoader::ESP_READ_REG, words({0})), FatalError,
                         "Response doesn't match request");
    }
}

INSTANTIATE_TEST_SUITE_P(Strays, PacketLimit, ::testing::Values(0, 99, 100));

TEST_F(LinkTest, CommandWithoutOpcodeSendsNothingAndTakesAnyResponse) {
    auto loader = make();
    // The opcode of this packet is arbitrary: without a requested opcode there is nothing to match
    // it against.
    port->queuePacket(response(ESPLoader::ESP_SYNC, 9, H("00 00")));
    auto r = loader->command();
    EXPECT_TRUE(port->packets.empty());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 9u);
}

TEST_F(LinkTest, CommandWithoutWaitingReadsNothing) {
    auto loader = make();
    // The false argument turns off waiting, so the result is empty although the request was
    // written.
    EXPECT_FALSE(loader->command(ESPLoader::ESP_RUN_USER_CODE, {}, 0, false));
    EXPECT_EQ(port->packets.size(), 1u);
    EXPECT_EQ(port->readCalls, 0);
}

TEST_F(LinkTest, TimeoutIsBoundedForTheCommandAndRestored) {
    auto loader = make(true);
    answerEvery(0, H("00 00"));
    loader->command(ESPLoader::ESP_ERASE_FLASH, {}, 0, true, 300.0);
    // The requested 300 seconds are capped at 240 on the port, and the second entry is the
    // restore. The trace line still shows the requested 300.000.
    EXPECT_EQ(port->readTimeoutsSet, (std::vector<double>{240.0, BASE_READ_TIMEOUT}));
    EXPECT_NE(console.find("command op=0xd0 data len=0 wait_response=1 timeout=300.000 data="),
              std::string::npos)
        << console;
}

TEST_F(LinkTest, TimeoutIsRestoredWhenTheCommandFails) {
    auto loader = make();
    // Nothing is queued, so the first read times out. The second recorded value proves that the
    // time-out is put back even when the command leaves by an exception.
    EXPECT_THROW_MSG(loader->command(ESPLoader::ESP_SYNC, {}, 0, true, 0.1), FatalError,
                     "Timed out waiting for packet header");
    EXPECT_EQ(port->readTimeoutsSet, (std::vector<double>{0.1, BASE_READ_TIMEOUT}));
    EXPECT_EQ(port->readTimeout(), BASE_READ_TIMEOUT);
}

// The default time-out equals the one already on the port, so neither a set nor a restore may
// reach it.
TEST_F(LinkTest, EqualTimeoutLeavesThePortAlone) {
    auto loader = make();
    answerEvery(0, H("00 00"));
    loader->command(ESPLoader::ESP_READ_REG, words({0}));
    loader->command(ESPLoader::ESP_READ_REG, words({0}));
    EXPECT_TRUE(port->readTimeoutsSet.empty());
}

TEST_F(LinkTest, OversizedRequestIsRefusedBeforeSending) {
    auto loader = make();
    // The length field has 16 bits, and 0x10000 is the first size that does not fit; sent anyway,
    // it would read as length 0.
    EXPECT_THROW(loader->command(ESPLoader::ESP_FLASH_DATA, Bytes(0x10000, 'x')), FatalError);
    EXPECT_TRUE(port->packets.empty());
}

struct UnknownCommandCase {
    bool secure_download_mode;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const UnknownCommandCase& c) {
    return os << (c.secure_download_mode ? "secure download mode" : "normal");
}

class UnknownCommand : public LinkTest, public ::testing::WithParamInterface<UnknownCommandCase> {};

TEST_P(UnknownCommand, AnswerOfAnotherOpcodeWithError5FlushesAndThrows) {
    auto loader = make();
    loader->secure_download_mode = GetParam().secure_download_mode;
    port->onPacket = [this](const Bytes&) {
        // A later packet in the same burst is stale and must be flushed too.
        port->queue(slip(response(0x00, 0, H("01 05"))) + slip(response(0x13, 0, H("00 00"))));
    };
    try {
        loader->command(ESPLoader::ESP_SPI_FLASH_MD5, words({0, 0, 0, 0}));
        ADD_FAILURE() << "nothing thrown";
    } catch (const FatalError&) {
        // This handler comes first, so the test also fails if UnsupportedCommandError is ever
        // derived from FatalError.
        ADD_FAILURE() << "must not be a FatalError";
    } catch (const UnsupportedCommandError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
        // The error names the opcode that was requested, not the 0x00 in the answer.
        EXPECT_EQ(e.opcode(), 0x13);
    }
    EXPECT_EQ(port->inputResets, 1);
    // The reset count covers only the port. This read shows that the loader has not kept the
    // second frame in a buffer of its own either.
    EXPECT_THROW_MSG(loader->read(), FatalError, "Timed out waiting for packet header");
}

INSTANTIATE_TEST_SUITE_P(Modes, UnknownCommand,
                         ::testing::Values(UnknownCommandCase{false, "Invalid (unsupported) command 0x13"},
                                           UnknownCommandCase{true, "This command (0x13) is not supported in "
                                                                    "Secure Download Mode"}));

TEST_F(LinkTest, ShortStatusResponse) {
    auto loader = make();
    answerEvery(0, H("00"));
    EXPECT_THROW_MSG(loader->check_command("write target memory", ESPLoader::ESP_WRITE_REG), FatalError,
                     "Failed to write target memory. Only got 1 byte status response.");
}

// Loaders of the ESP32 family expect four status bytes, and all four appear in the message, not
// just the two that carry status and error.
TEST_F(LinkTest, FourByteFailureStatusIsShownInFull) {
    auto loader = make<TestOnlyEsp32FamilyRom>();
    answerEvery(0, H("01 05 00 00"));
    EXPECT_THROW_MSG(loader->check_command("enter RAM download mode", ESPLoader::ESP_MEM_BEGIN), FatalError,
                     "Failed to enter RAM download mode (result was 01050000)");
}

// Two zero bytes are a complete success for the plain loader, but too short for this family, so
// the length is checked before success is accepted.
TEST_F(LinkTest, FourByteStatusWithTwoByteResponseIsShort) {
    auto loader = make<TestOnlyEsp32FamilyRom>();
    answerEvery(0, H("00 00"));
    EXPECT_THROW_MSG(loader->check_command("calculate md5sum", ESPLoader::ESP_SPI_FLASH_MD5), FatalError,
                     "Failed to calculate md5sum. Only got 2 byte status response.");
}

TEST_F(LinkTest, CheckCommandReturnsDataWithoutStatusOrTheValueWord) {
    auto loader = make();
    Bytes digest = H("d4 1d 8c d9 8f 00 b2 04 e9 80 09 98 ec f8 42 7e");
    // The plain loader strips the last two bytes as status, which leaves the 16 digest bytes as
    // data.
    answerEvery(0x55, digest + H("00 00"));
    CheckedResult with_data = loader->check_command("calculate md5sum", ESPLoader::ESP_SPI_FLASH_MD5);
    EXPECT_EQ(with_data.data, digest);

    // From here on the answer has only status bytes. The data is then empty and the value word
    // 0x55 is the result.
    answerEvery(0x55, H("00 00"));
    CheckedResult value_only = loader->check_command("calculate md5sum", ESPLoader::ESP_SPI_FLASH_MD5);
    EXPECT_TRUE(value_only.data.empty());
    EXPECT_EQ(value_only.value, 0x55u);
}

struct TimeoutPerMbCase {
    double seconds_per_mb;
    uint64_t size;
    double expected;
};

std::ostream& operator<<(std::ostream& os, const TimeoutPerMbCase& c) {
    return os << c.seconds_per_mb << " s/MB, " << c.size << " bytes";
}

class TimeoutPerMb : public ::testing::TestWithParam<TimeoutPerMbCase> {};

// A megabyte is 1,000,000 bytes here: 30 * 1048576 / 1000000 gives 31.45728. At 8 s/MB, 100000
// bytes come to 0.8 seconds and are raised to the floor of 3, as is size 0.
TEST_P(TimeoutPerMb, ScalesWithDecimalMegabytesAndHasAFloor) {
    EXPECT_DOUBLE_EQ(ESPLoader::timeout_per_mb(GetParam().seconds_per_mb, GetParam().size),
                     GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TimeoutPerMb,
    ::testing::Values(TimeoutPerMbCase{8, 100000, 3.0}, TimeoutPerMbCase{30, 1048576, 31.45728},
                      TimeoutPerMbCase{30, 50000, 3.0}, TimeoutPerMbCase{8, 4194304, 33.554432},
                      TimeoutPerMbCase{30, 16777216, 503.31648}, TimeoutPerMbCase{30, 0, 3.0}));

TEST(Errors, MessagesOfTheErrorTypes) {
    auto port = std::make_shared<ScriptedPort>();
    LinkContext ctx;
    ctx.console = [](const std::string&) {};
    ESPLoader loader(port, 115200, false, ctx);
    // With a loader as first argument the message is built around its chip name; the form with a
    // single string uses the text unchanged.
    EXPECT_STREQ(NotImplementedInROMError(loader, "erase_flash").what(),
                 "Espressif device ROM does not support function erase_flash.");
    EXPECT_STREQ(NotImplementedInROMError("Overriding VDDSDIO setting only applies to ESP32").what(),
                 "Overriding VDDSDIO setting only applies to ESP32");
    EXPECT_STREQ(NotSupportedError(loader, "read_mac").what(),
                 "Function read_mac is not supported for Espressif device.");
    // Result bytes are printed as upper-case hex without blanks, whereas the opcode in the next
    // check is lower-case with a 0x prefix.
    EXPECT_STREQ(FatalError::WithResult("Failed to x", H("01 0a ff")).what(),
                 "Failed to x (result was 010AFF)");
    EXPECT_STREQ(UnsupportedCommandError(loader, 0xD0).what(), "Invalid (unsupported) command 0xd0");
}

// Only the name differs from ESPLoader, so the refusal below comes from the base class and the
// message shows this name.
class TestOnlyEsp8266NamedRom : public ESPLoader {
public:
    using ESPLoader::ESPLoader;
    std::string CHIP_NAME() const override { return "ESP8266"; }
};

TEST_F(LinkTest, ChangeBaudIsRefusedOnARomOutsideTheEsp32FamilyBeforeSending) {
    auto loader = make<TestOnlyEsp8266NamedRom>();
    EXPECT_THROW_MSG(loader->change_baud(460800), NotImplementedInROMError,
                     "ESP8266 ROM does not support function change_baud.");
    EXPECT_TRUE(port->packets.empty());
    // The empty console shows that the refusal comes before any progress message about the new
    // rate.
    EXPECT_EQ(console, "");
}

// Three kinds of loader meet two guards. The first lets only the stub through; the second also
// admits the ESP32-family ROM, so the plain ROM is refused by both.
TEST_F(LinkTest, GuardsByLoaderKind) {
    auto rom = make();
    auto esp32 = make<TestOnlyEsp32FamilyRom>();
    TestOnlyStubLoader stub(*rom);
    EXPECT_THROW(rom->stub_function_only("erase_flash"), NotImplementedInROMError);
    EXPECT_THROW(esp32->stub_function_only("erase_flash"), NotImplementedInROMError);
    EXPECT_NO_THROW(stub.stub_function_only("erase_flash"));
    EXPECT_THROW(rom->stub_and_esp32_function_only("flash_md5sum"), NotImplementedInROMError);
    EXPECT_NO_THROW(esp32->stub_and_esp32_function_only("flash_md5sum"));
    EXPECT_NO_THROW(stub.stub_and_esp32_function_only("flash_md5sum"));
}

} // namespace
