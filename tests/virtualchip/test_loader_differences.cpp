// What the ROM loader and the stub each offer, and how they answer.
#include "TestHost.h"

using namespace vchiptest;
using vchip::Mode;

// Pins down how the ROM loader and the stub answer, and where they differ. Each test builds a
// TestHost and calls enterRom; where the stub is wanted, startStub follows, since it is started
// from the ROM. Requests go out through command, or through send and readResponse where no answer
// may come, where answers are counted or where the packet is altered. What an answer can't show,
// such as mode, baud rate or erased ranges, is read from host.chip directly.
TEST(ChipLoaders, UnknownCommandsGetStatusOneErrorFiveUnderOpcodeZero) {
    struct Case {
        const char* what;
        vchip::Config config;
        bool stub;
        uint8_t opcode;
        Bytes data;
        int statusBytes;
    } cases[] = {
        {"ESP8266 ROM: compressed begin", vchip::Config::esp8266(), false, 0x10, words({0, 0, 0x400, 0}), 2},
        {"ESP8266 ROM: baud change", vchip::Config::esp8266(), false, 0x0F, words({460800, 0}), 2},
        {"ESP8266 ROM: erase flash", vchip::Config::esp8266(), false, 0xD0, {}, 2},
        {"ESP8266 ROM: MD5", vchip::Config::esp8266(), false, 0x13, words({0, 0, 0, 0}), 2},
        {"ESP8266 ROM: SPI attach", vchip::Config::esp8266(), false, 0x0D, words({0, 0}), 2},
        {"ESP8266 stub: security info", vchip::Config::esp8266(), true, 0x14, {}, 2},
        {"ESP8266 stub: made-up opcode", vchip::Config::esp8266(), true, 0x77, {}, 2},
        {"ESP32 ROM: erase flash", vchip::Config::esp32(), false, 0xD0, {}, 4},
        {"ESP32 stub: run user code", vchip::Config::esp32(), true, 0xD3, {}, 2},
    };
    for (const Case& c : cases) {
        TestHost host(c.config);
        host.enterRom();
        if (c.stub)
            host.startStub();
        Response r = host.command(c.opcode, c.data);
        EXPECT_EQ(r.opcode, 0) << c.what; // not the request's opcode: "unknown", not "failed"
        // The status is padded with zeros to the loader's length: 01 05 for 2 bytes, 01 05 00 00
        // for the ESP32 ROM's 4.
        EXPECT_EQ(r.data, Bytes("\x01\x05", 2) + Bytes(c.statusBytes - 2, '\0')) << c.what;
    }
}

TEST(ChipLoaders, BlockSizeLimitsDifferBetweenRomAndStub) {
    TestHost host;
    host.enterRom();
    // The stub accepts this very request below, so the refusal comes from the ROM's smaller block
    // limit and not from the size or offset.
    EXPECT_FALSE(host.command(0x02, words({0x4000, 1, 0x4000, 0})).ok());
    EXPECT_TRUE(host.command(0x02, words({0x1000, 4, 0x400, 0})).ok());
    host.startStub();
    EXPECT_TRUE(host.command(0x02, words({0x4000, 1, 0x4000, 0})).ok());
    EXPECT_FALSE(host.command(0x02, words({0x8000, 1, 0x8000, 0})).ok());
}

TEST(ChipLoaders, StubErasesExactlyTheGivenSizeAsTheDataArrives) {
    TestHost host;
    host.enterRom();
    host.startStub();
    // The erase size 0x2000 is smaller than the single 0x4000 block. The data reaches up to
    // 0x5000, yet only the sectors at 0x1000 and 0x2000 may be erased, each logged on its own.
    ASSERT_TRUE(host.command(0x02, words({0x2000, 1, 0x4000, 0x1000})).ok());
    EXPECT_TRUE(host.chip.eraseLog().empty()); // nothing before the data
    ASSERT_TRUE(host.block(0x03, Bytes(0x4000, '\x11'), 0).ok());
    const std::vector<vchip::ByteRange> sectors = {{0x1000, 0x1000}, {0x2000, 0x1000}};
    EXPECT_EQ(host.chip.eraseLog(), sectors);
}

TEST(ChipLoaders, StubAnswersSyncOnceAndTakesAttachAndParameters) {
    TestHost host;
    host.enterRom();
    host.startStub();
    host.send(request(0x08, syncPattern()));
    int answers = 0;
    // Reads until nothing comes for 0.1, so a surplus answer would be counted too.
    while (auto r = host.readResponse(0.1))
        ++answers;
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(host.command(0x0D, u32(0)).ok());
    EXPECT_FALSE(host.command(0x0D, words({0, 0})).ok()); // the ROM form
    // The second word is the total flash size, the one declaredFlashSize reports back.
    EXPECT_TRUE(host.command(0x0B, words({0, 0x400000, 0x10000, 0x1000, 0x100, 0xFFFF})).ok());
    EXPECT_EQ(host.chip.declaredFlashSize(), 0x400000u);
}

TEST(ChipLoaders, StubChangesBaudAfterAnsweringAtTheOldRate) {
    TestHost host;
    host.enterRom();
    host.startStub();
    // The words are the new rate and the current one. The host has not switched yet, so receiving
    // this answer shows that it was sent before the change.
    Response r = host.command(0x0F, words({460800, 115200}));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(host.chip.uartBaud(), 460800);
    EXPECT_EQ(host.chip.lastChangeBaud(), (std::pair<uint32_t, uint32_t>{460800, 115200}));
    // At the old rate nothing is understood any more; at the new one it is.
    host.send(request(0x0A, u32(0x40001000)));
    EXPECT_FALSE(host.readResponse(0.2));
    host.port->setBaudRate(460800);
    EXPECT_EQ(host.command(0x0A, u32(0x40001000)).value, 0xFFF0C101u);
}

TEST(ChipLoaders, RunUserCodeBootsTheFirmwareWithoutAnswer) {
    TestHost host;
    host.enterRom();
    host.startStub();
    // Uses send because no response is due that command could return.
    host.send(request(0xD3, {}));
    EXPECT_FALSE(host.readResponse(0.5));
    EXPECT_EQ(host.chip.mode(), Mode::Firmware);
}

TEST(ChipLoaders, SecureDownloadModeRefusesReadsAndRamButWritesFlash) {
    vchip::Config config;
    config.secureDownloadMode = true;
    TestHost host(config);
    host.enterRom();
    // Refused commands look like unknown ones here, not like known commands that failed.
    EXPECT_TRUE(host.command(0x0A, u32(0x40001000)).isUnknownCommandAnswer());
    EXPECT_TRUE(host.command(0x05, words({4, 1, 0x1800, 0x40100000})).isUnknownCommandAnswer());
    EXPECT_TRUE(host.command(0x02, words({0x1000, 1, 0x400, 0})).ok());
}

TEST(ChipLoaders, LengthFieldMustMatchTheData) {
    TestHost host;
    host.enterRom();
    Bytes packet = request(0x0A, u32(0x40001000));
    // Low byte of the length field: the header now claims 8 bytes while u32 supplied 4.
    packet[2] = 8;
    host.send(packet);
    auto r = host.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, 0x0A); // a failure of a known command, not "unknown"
    EXPECT_FALSE(r->ok());
}
