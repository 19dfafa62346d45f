// Serial link: framing, the packet reader, its errors and recovery, modem
// lines, construction on a port, trace lines and hex dumps.
#include "LinkFixture.h"

using namespace romlink;
using namespace romtest;

namespace {

// packet is the payload handed to write; frame is what must appear on the wire, with the C0 at
// both ends included.
struct FrameCase {
    const char* name;
    Bytes packet;
    Bytes frame;
};

// Printing the name alone keeps raw packet bytes out of the test listing and failure messages.
std::ostream& operator<<(std::ostream& os, const FrameCase& c) {
    return os << c.name;
}

class SlipFraming : public LinkTest, public ::testing::WithParamInterface<FrameCase> {};

// The size check is an ASSERT because the next line indexes frames[0]; with no frame written, the
// test must stop there.
TEST_P(SlipFraming, WritesOneEscapedFrame) {
    auto loader = make();
    loader->write(GetParam().packet);
    ASSERT_EQ(port->frames.size(), 1u);
    EXPECT_EQ(spaced_hex(port->frames[0]), spaced_hex(GetParam().frame));
}

// C0 inside a packet becomes DB DC and DB becomes DB DD, so 01 C0 DB 02 goes out as C0 01 DBDC
// DBDD 02 C0. A DC in the payload is plain data: DB DC gives DB DD DC, with only the DB escaped.
// An empty packet is still sent, as two bare delimiters.
INSTANTIATE_TEST_SUITE_P(
    Vectors, SlipFraming,
    ::testing::Values(FrameCase{"both_escapes", H("01 c0 db 02"), H("c0 01 db dc db dd 02 c0")},
                      FrameCase{"empty", Bytes(), H("c0 c0")},
                      // The escape bytes inserted for C0 must not be escaped again.
                      FrameCase{"escape_then_end", H("db c0"), H("c0 db dd db dc c0")},
                      FrameCase{"escape_sequence_literal", H("db dc"), H("c0 db dd dc c0")}),
    [](const auto& info) { return std::string(info.param.name); });

// Chunk borders and packet borders are independent: one chunk may hold several packets, and one
// packet may span several chunks.
struct ReadCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> packets;
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
    return os << c.name;
}

class SlipReading : public LinkTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SlipReading, CutsChunksIntoPackets) {
    auto loader = make();
    for (const Bytes& c : GetParam().chunks)
        port->queue(c);
    for (const Bytes& expected : GetParam().packets)
        EXPECT_EQ(spaced_hex(loader->read()), spaced_hex(expected));
    // A byte left at the port would mean the reader stopped before the closing C0 of the last
    // packet.
    EXPECT_EQ(port->pendingIncoming(), 0u);
}

// The split cases need state that outlives one port read. In escape_split_end the DB ends the
// first chunk and the DC opens the second, and together they must give C0. In the last case the
// first chunk already holds the opening C0 of the second packet, so the reader must remember it
// between two calls of read(), or 02 would look like a bad head.
INSTANTIATE_TEST_SUITE_P(
    Chunks, SlipReading,
    ::testing::Values(
        ReadCase{"empty_packet", {H("c0 c0")}, {Bytes()}},
        ReadCase{"two_packets_one_chunk", {H("c0 01 02 c0 c0 03 c0")}, {H("01 02"), H("03")}},
        ReadCase{"packet_split_over_chunks", {H("c0 01"), H("02"), H("03 c0")}, {H("01 02 03")}},
        ReadCase{"escape_split_end", {H("c0 01 db"), H("dc 02 c0")}, {H("01 c0 02")}},
        ReadCase{"escape_split_esc", {H("c0 db"), H("dd c0")}, {H("db")}},
        ReadCase{"packet_ends_next_starts_in_chunk", {H("c0 01 c0 c0"), H("02 c0")}, {H("01"), H("02")}}),
    [](const auto& info) { return std::string(info.param.name); });

// arrive() makes the seven bytes count as waiting, so the first read takes them in one go and the
// second packet must come from the chunk the loader kept, without touching the port.
TEST_F(LinkTest, TwoPacketsInOneWaitingChunkNeedOnePortRead) {
    auto loader = make();
    port->arrive(H("c0 01 02 c0 c0 03 c0"));
    EXPECT_EQ(loader->read(), H("01 02"));
    EXPECT_EQ(loader->read(), H("03"));
    EXPECT_EQ(port->readCalls, 1);
}

struct InvalidCase {
    const char* name;
    Bytes chunk;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const InvalidCase& c) {
    return os << c.name;
}

class SlipInvalidData : public LinkTest, public ::testing::WithParamInterface<InvalidCase> {};

// The good packet 77 behind the bad bytes belongs to a stream that has lost its framing, so it is
// discarded too. Reading 05 afterwards shows that neither 77 nor a half-open packet survived the
// error.
TEST_P(SlipInvalidData, DrainsThePortAndStartsAfresh) {
    auto loader = make();
    // The reader waits for one byte; the rest of the burst is then waiting.
    port->queue(GetParam().chunk + H("c0 77 c0"));
    EXPECT_THROW_MSG(loader->read(), FatalError, GetParam().message);
    EXPECT_EQ(port->pendingIncoming(), 0u) << "bytes waiting at the port must be discarded";

    port->queue(H("c0 05 c0"));
    EXPECT_EQ(loader->read(), H("05"));
}

// Outside a packet, a byte other than C0 is a bad head. The two head cases fix the digits' case:
// 41 looks the same either way, while AB shows that the head is printed in upper case, unlike the
// lower-case escape message.
INSTANTIATE_TEST_SUITE_P(
    Errors, SlipInvalidData,
    ::testing::Values(InvalidCase{"bad_head", H("41"), "Invalid head of packet (0x41)"},
                      InvalidCase{"bad_escape", H("c0 01 db 41"), "Invalid SLIP escape (0xdb, 0x41)"},
                      InvalidCase{"bad_head_upper_hex", H("ab"), "Invalid head of packet (0xAB)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook adds bytes right after the first port read, so they are in neither the loader's chunk
// nor the port when the read starts. Only a drain done after the error is found can remove them.
TEST_F(LinkTest, BytesArrivingAfterABadEscapeAreDrainedToo) {
    auto loader = make();
    port->arrive(H("c0 01 db 41"));
    port->onRead = [this](int call) {
        if (call == 1)
            port->arrive(H("c0 77 c0"));
    };
    EXPECT_THROW_MSG(loader->read(), FatalError, "Invalid SLIP escape (0xdb, 0x41)");
    EXPECT_EQ(port->pendingIncoming(), 0u);
    EXPECT_EQ(port->readCalls, 2) << "one read for the chunk, one for the drain";
}

// Here the good packet 05 sits in the same chunk as the bad escape, hence in the loader and no
// longer at the port. Draining the port alone would let the second read return 05 instead of
// timing out.
TEST_F(LinkTest, InvalidDataDropsTheRestOfTheChunk) {
    auto loader = make();
    port->arrive(H("c0 01 db 41 c0 05 c0"));
    EXPECT_THROW(loader->read(), FatalError);
    EXPECT_THROW_MSG(loader->read(), FatalError, "Timed out waiting for packet header");
}

// The two messages tell a silent line from a packet cut short: without a C0 the header is missing,
// after C0 01 the content is. The wait is measured on the test's clock and must be one
// BASE_READ_TIMEOUT.
TEST_F(LinkTest, TimeOutsNameTheStateAndTheNextReadStartsAfresh) {
    auto loader = make();
    EXPECT_THROW_MSG(loader->read(), FatalError, "Timed out waiting for packet header");

    port->queue(H("c0 01"));
    double before = clock->now();
    EXPECT_THROW_MSG(loader->read(), FatalError, "Timed out waiting for packet content");
    EXPECT_DOUBLE_EQ(clock->now() - before, BASE_READ_TIMEOUT);

    // The begun packet is gone: 09 alone comes back, not 01 09.
    port->queue(H("c0 09 c0"));
    EXPECT_EQ(loader->read(), H("09"));
}

// After the first read the loader still holds C0 02 C0, and packet 03 then waits at the port. Both
// must go: clearing only the port would return 02, clearing only the chunk would return 03.
TEST_F(LinkTest, FlushInputDropsWaitingBytesAndThePendingChunk) {
    auto loader = make();
    port->arrive(H("c0 01 c0 c0 02 c0"));
    EXPECT_EQ(loader->read(), H("01"));
    port->arrive(H("c0 03 c0"));
    loader->flush_input();
    EXPECT_EQ(port->inputResets, 1);
    EXPECT_THROW_MSG(loader->read(), FatalError, "Timed out waiting for packet header");
}

// Three calls give five line writes, because a change of RTS is followed by DTR written with the
// value it already had.
TEST_F(LinkTest, SetRtsWritesDtrAgainUnchanged) {
    auto loader = make();
    loader->_setDTR(true);
    loader->_setRTS(true);
    loader->_setRTS(false);
    EXPECT_EQ(port->lines, (std::vector<std::string>{"DTR=1", "RTS=1", "DTR=1", "RTS=0", "DTR=1"}));
}

TEST_F(LinkTest, ConstructorSetsBaudRateAndWriteTimeoutButKeepsABoundedReadTimeout) {
    port->setReadTimeout(0.5);
    // Clearing the record drops the test's own setting of 0.5, so an entry found later can only
    // come from the constructor.
    port->readTimeoutsSet.clear();
    auto loader = make();
    EXPECT_EQ(port->baudsSet, std::vector<int>{115200});
    EXPECT_EQ(port->writeTimeoutValue, 10.0);
    EXPECT_TRUE(port->readTimeoutsSet.empty());
}

// A negative timeout means waiting without end, which would hang on a silent chip, so the
// constructor replaces it with BASE_READ_TIMEOUT.
TEST_F(LinkTest, ConstructorBoundsAnUnlimitedReadTimeout) {
    port->setReadTimeout(-1);
    auto loader = make();
    EXPECT_EQ(port->readTimeout(), BASE_READ_TIMEOUT);
}

TEST_F(LinkTest, ConstructorAcceptsPortsWithoutWriteTimeout) {
    port->writeTimeoutSupported = false;
    EXPECT_NO_THROW(make());
}

TEST_F(LinkTest, RefusedBaudRateIsAFatalError) {
    // Only 123 is refused, so construction at the usual rate still succeeds and the error comes
    // from the explicit call.
    port->refusedBaud = 123;
    auto loader = make();
    EXPECT_THROW_MSG(loader->_set_port_baudrate(123), FatalError,
                     "Failed to set baud rate 123. The driver may not support this rate.");
}

// The first line has no predecessor and shows 0.000; the second shows the 1.25 s that passed
// between them. A std::string may be passed for %s here, which plain printf does not allow.
TEST_F(LinkTest, TraceLinesShowTimeSincePreviousLine) {
    auto loader = make(true);
    loader->trace("first");
    clock->advance(1.25);
    loader->trace("second %d %s", 5, std::string("x"));
    EXPECT_EQ(console, "TRACE +0.000 first\nTRACE +1.250 second 5 x\n");
}

TEST_F(LinkTest, TraceOffWritesNothing) {
    auto loader = make(false);
    port->queue(H("c0 01 c0"));
    loader->write(H("01"));
    loader->read();
    loader->trace("x");
    EXPECT_EQ(console, "");
}

// Write shows the framed bytes, so the packet 01 C0 counts as five: C0 01 DB DC C0. The last line
// shows the payload without delimiters.
TEST_F(LinkTest, TraceOfWriteAndRead) {
    auto loader = make(true);
    loader->write(H("01 c0"));
    port->arrive(H("c0 02 c0"));
    loader->read();
    EXPECT_EQ(console, "TRACE +0.000 Write 5 bytes: c001dbdcc0\n"
                       "TRACE +0.000 Read 3 bytes: c002c0\n"
                       "TRACE +0.000 Received full packet: 02\n");
}

// With queue() the reader first gets a single byte, 41, and fails on it; 42 and 43 are then found
// by the drain, which is why they are traced on a line of their own.
TEST_F(LinkTest, TraceOfInvalidDataShowsChunkAndDrainedRest) {
    auto loader = make(true);
    port->queue(H("41 42 43"));
    EXPECT_THROW(loader->read(), FatalError);
    EXPECT_EQ(console, "TRACE +0.000 Read 1 bytes: 41\n"
                       "TRACE +0.000 Read invalid data: 41\n"
                       "TRACE +0.000 Remaining data in serial buffer: 4243\n");
}

TEST_F(LinkTest, TraceOfTimeOut) {
    auto loader = make(true);
    EXPECT_THROW(loader->read(), FatalError);
    EXPECT_EQ(console, "TRACE +0.000 Timed out waiting for packet header\n");
}

TEST(Hexify, UpperCaseByDefaultLowerOnRequest) {
    EXPECT_EQ(hexify(H("00 ab 7f ff")), "00AB7FFF");
    EXPECT_EQ(hexify(H("00 ab 7f ff"), false), "00ab7fff");
    EXPECT_EQ(hexify(Bytes()), "");
}

TEST(HexDump, UpToSixteenBytesIsPlainLowerCaseHex) {
    EXPECT_EQ(HexFormatter(H("00 ab 7f ff")).str(), "00ab7fff");
    Bytes sixteen(16, '\xAA');
    EXPECT_EQ(HexFormatter(sixteen).str(), hexify(sixteen, false));
}

// Twenty bytes make pieces of 16 and 4. The hex column is padded to 33 characters, two groups of
// 16 digits and a space, so the bars line up. Bytes 00, 01 and FF print as dots, 7E as a tilde.
TEST(HexDump, LongerDataGetsPiecesOfSixteenWithPaddedColumns) {
    Bytes data = "0123456789ABCDEF" + H("00 01 ff 7e");
    EXPECT_EQ(HexFormatter(data).str(), "\n    3031323334353637 3839414243444546 | 0123456789ABCDEF"
                                        "\n    0001ff7e                          | ...~");
}

TEST(HexDump, PieceOfNineBytesSplitsAtEight) {
    Bytes data = Bytes(16, ' ') + "abcdefghi";
    EXPECT_EQ(HexFormatter(data).str(), "\n    2020202020202020 2020202020202020 |                 "
                                        "\n    6162636465666768 69               | abcdefghi");
}

} // namespace

namespace {

// The packet is filled to the limit with plain bytes, and the one byte too many comes as the
// escape DB DC. The limit must therefore hold for unescaped bytes as well as for plain ones.
TEST_F(LinkTest, EndlessPacketIsRefusedInsteadOfGrowingForEver) {
    auto loader = make();
    port->queue(H("c0") + Bytes(SLIP_MAX_PACKET, 'x') + H("db dc") + Bytes(100, 'y'));
    EXPECT_THROW_MSG(loader->read(), FatalError, "Invalid packet (longer than 1048576 bytes)");
    EXPECT_EQ(port->pendingIncoming(), 0u);
    port->queue(H("c0 05 c0"));
    EXPECT_EQ(loader->read(), H("05"));
}

// The limit is inclusive: exactly SLIP_MAX_PACKET payload bytes pass, and the delimiters do not
// count.
TEST_F(LinkTest, PacketOfTheLongestAcceptedLengthIsRead) {
    auto loader = make();
    port->arrive(H("c0") + Bytes(SLIP_MAX_PACKET, 'x') + H("c0"));
    EXPECT_EQ(loader->read().size(), SLIP_MAX_PACKET);
}

} // namespace
