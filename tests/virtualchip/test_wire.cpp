// The chip's framing and line model on their own.
#include <gtest/gtest.h>

#include "Wire.h"

using vchip::Bytes;

TEST(ChipSlip, EncodesDelimiterAndEscapeBytes) {
    struct Case {
        Bytes packet, framed;
    } cases[] = {
        {Bytes("\x01\xC0\xDB\x02", 4), Bytes("\xC0\x01\xDB\xDC\xDB\xDD\x02\xC0", 8)},
        {Bytes(), Bytes("\xC0\xC0", 2)},
        {Bytes("\xDB\xDC", 2), Bytes("\xC0\xDB\xDD\xDC\xC0", 5)},
    };
    // Inside a frame 0xC0 travels as DB DC and 0xDB as DB DD, so 01 C0 DB 02 grows from four bytes
    // to eight with its two delimiters. In the last case the DC that follows a real DB stays as it
    // is.
    for (const Case& c : cases)
        EXPECT_EQ(vchip::slipEncode(c.packet), c.framed);
}

TEST(ChipSlip, DecoderIgnoresNoiseSkipsEmptyFramesAndDropsBadEscapes) {
    struct Case {
        const char* what;
        Bytes input;
        std::vector<Bytes> packets;
    } cases[] = {
        {"two packets in one chunk",
         Bytes("\xC0\x01\x02\xC0\xC0\x03\xC0", 7),
         {Bytes("\x01\x02", 2), Bytes("\x03", 1)}},
        {"noise before the frame", Bytes("\x41\x42\xC0\x05\xC0", 5), {Bytes("\x05", 1)}},
        {"empty frame", Bytes("\xC0\xC0\xC0\x07\xC0", 5), {Bytes("\x07", 1)}},
        {"escaped bytes", Bytes("\xC0\xDB\xDC\xDB\xDD\xC0", 6), {Bytes("\xC0\xDB", 2)}},
        {"bad escape drops the frame", Bytes("\xC0\x01\xDB\x41\x02\xC0\xC0\x09\xC0", 9), {Bytes("\x09", 1)}},
    };
    for (const Case& c : cases) {
        // A fresh decoder for each case keeps a half-read frame from one input out of the next.
        vchip::SlipDecoder decoder;
        std::vector<Bytes> packets;
        decoder.feed(c.input, packets);
        EXPECT_EQ(packets, c.packets) << c.what;
    }
}

// The first chunk ends right after DB, so the decoder has to remember the open escape between
// calls; the DC in the second chunk then completes it to C0.
TEST(ChipSlip, EscapeSplitAcrossChunksCompletes) {
    vchip::SlipDecoder decoder;
    std::vector<Bytes> packets;
    decoder.feed(Bytes("\xC0\x01\xDB", 3), packets);
    decoder.feed(Bytes("\xDC\xC0", 2), packets);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], Bytes("\x01\xC0", 2));
}

TEST(ChipLine, MatchingRatesPassBytesOtherRatesGarbleWithoutDelimiters) {
    // Each of the forty 0xC0 bytes is escaped to two, so with both delimiters the frame has 82
    // bytes.
    const Bytes frame = vchip::slipEncode(Bytes(40, '\xC0'));
    EXPECT_EQ(vchip::acrossLine(frame, 115200, 115200), frame);
    EXPECT_EQ(vchip::acrossLine(frame, 115200, 116000), frame); // within tolerance
    for (int receiver : {9600, 74880, 230400, 460800}) {
        const Bytes seen = vchip::acrossLine(frame, 115200, receiver);
        EXPECT_NE(seen, frame) << receiver;
        // Without a 0xC0 the receiver sees no frame boundary, so garbled bytes cannot pass for a
        // packet.
        EXPECT_EQ(seen.find('\xC0'), Bytes::npos) << receiver;
    }
    EXPECT_GT(vchip::acrossLine(frame, 115200, 460800).size(), frame.size());
    EXPECT_LT(vchip::acrossLine(frame, 115200, 9600).size(), frame.size());
}

TEST(ChipLine, ChecksumStartsAtEF) {
    EXPECT_EQ(vchip::blockChecksum(Bytes()), 0xEF);
    // 0xEF ^ 0x01 ^ 0x02 = 0xEC.
    EXPECT_EQ(vchip::blockChecksum(Bytes("\x01\x02", 2)), 0xEC);
}
