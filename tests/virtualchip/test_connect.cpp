// Reset circuit, boot straps and the sync exchange.
#include "TestHost.h"

using namespace vchiptest;
using vchip::Mode;

// One boot is already counted when the host is built, so a single pass through the reset sequence
// brings the count to two.
TEST(ChipReset, AutoResetSequenceEntersTheRomLoader) {
    TestHost host;
    EXPECT_EQ(host.chip.mode(), Mode::Firmware); // a board that was just plugged in
    host.resetSequence();
    EXPECT_EQ(host.chip.mode(), Mode::Rom);
    EXPECT_EQ(host.chip.bootCount(), 2);
}

TEST(ChipReset, StrapLatchTimingDecidesWhichResetTimingWorks) {
    struct Case {
        const char* what;
        vchip::Config config;
        bool longTiming;
        Mode expected;
    } cases[] = {
        {"usual chip, usual timing", vchip::Config::esp8266(), false, Mode::Rom},
        {"usual chip, long timing", vchip::Config::esp8266(), true, Mode::Rom},
        {"late-latching chip, usual timing", vchip::Config::needingLongReset(), false, Mode::Firmware},
        {"late-latching chip, long timing", vchip::Config::needingLongReset(), true, Mode::Rom},
    };
    for (const Case& c : cases) {
        TestHost host(c.config);
        // The two timings hold reset for 0.1 s or 1.3 s and keep DTR asserted for 0.05 s or 0.45 s
        // after releasing it. A chip that latches its straps later than 0.05 s finds GPIO0 high
        // again and boots the firmware.
        host.resetSequence(c.longTiming);
        // The late chip latches only after the usual sequence has ended, so virtual time must move
        // on before its mode means anything.
        host.clock->sleep(0.5);
        EXPECT_EQ(host.chip.mode(), c.expected) << c.what;
    }
}

TEST(ChipReset, DriverThatAppliesRtsOnlyWithDtrNeedsTheDtrRewrite) {
    vchip::Config config;
    config.rtsAppliedOnDtrWrite = true;
    {
        TestHost host(config);
        host.resetSequence(); // rewrites DTR after each RTS change
        EXPECT_EQ(host.chip.mode(), Mode::Rom);
    }
    {
        TestHost host(config);
        // Here each RTS change waits for the next DTR write. RTS on arrives together with DTR on,
        // and RTS off together with DTR off, so the lines go from both released to both asserted
        // and back. Neither state pulls EN low.
        host.port->setDTR(false);
        host.port->setRTS(true);
        host.clock->sleep(0.1);
        host.port->setDTR(true);
        host.port->setRTS(false);
        host.clock->sleep(0.05);
        host.port->setDTR(false);
        host.clock->sleep(0.1);
        EXPECT_EQ(host.chip.mode(), Mode::Firmware);
        EXPECT_EQ(host.chip.bootCount(), 1); // EN never went low
    }
}

TEST(ChipReset, BothLinesAssertedPullNeitherPin) {
    TestHost host;
    // The order matters: with DTR already asserted, RTS cannot pull EN low. RTS first would hold
    // the chip in reset until DTR followed.
    host.port->setDTR(true);
    host.port->setRTS(true);
    EXPECT_TRUE(host.chip.enHigh());
    EXPECT_FALSE(host.chip.gpio0Low());
    EXPECT_EQ(host.chip.bootCount(), 1); // no reset happened
}

TEST(ChipReset, HardResetThroughRtsBootsTheFirmwareWhichPrintsAt115200) {
    TestHost host;
    host.resetSequence();
    // The sequence left DTR released, so RTS alone pulls EN low while GPIO0 stays high, and the
    // chip boots its firmware instead of the loader.
    host.port->setRTS(true);
    host.clock->sleep(0.1);
    host.port->setRTS(false);
    host.port->resetInputBuffer(); // drops the 74880-baud boot message bytes so far
    host.port->setReadTimeout(1.0);
    Bytes text;
    // An empty read means a full second of silence, which ends the loop.
    for (Bytes b; !(b = host.port->read(256)).empty();)
        text += b;
    EXPECT_EQ(host.chip.mode(), Mode::Firmware);
    EXPECT_NE(text.find("Kestrov DCC decoder\r\n"), Bytes::npos) << text;
}

TEST(ChipSync, RomAnswersTheSyncPatternEightTimes) {
    TestHost host;
    EXPECT_EQ(host.enterRom(), 8);
    // Eight answers still count as one sync, because one pattern was sent.
    EXPECT_EQ(host.chip.syncCount(), 1);
}

TEST(ChipSync, RomIgnoresCommandsBeforeSyncAndWrongPatterns) {
    TestHost host;
    host.resetSequence();
    host.port->resetInputBuffer();
    host.send(request(0x0A, u32(0x40001000)));
    EXPECT_FALSE(host.readResponse(0.5));
    Bytes wrong = syncPattern();
    // Changes a single bit in the run of 0x55 bytes after the four-byte prefix; the length stays
    // right, so only the content can make the ROM refuse it.
    wrong[5] = 0x54;
    host.send(request(0x08, wrong));
    EXPECT_FALSE(host.readResponse(0.5));
    EXPECT_EQ(host.chip.syncCount(), 0);
}

TEST(ChipSync, ReadsOnSilenceAdvanceVirtualTimeByTheirTimeout) {
    TestHost host;
    host.resetSequence();
    host.port->resetInputBuffer();
    const double before = host.clock->now();
    host.port->setReadTimeout(0.1);
    EXPECT_TRUE(host.port->read(1).empty());
    EXPECT_NEAR(host.clock->now() - before, 0.1, 1e-9);
}

TEST(ChipSync, FirmwareDoesNotSpeakTheLoaderProtocol) {
    TestHost host;
    host.port->resetInputBuffer();
    host.clock->sleep(1.0);
    // Drops whatever the firmware printed during that second, so that it cannot be taken for an
    // answer.
    host.port->resetInputBuffer();
    host.send(request(0x08, syncPattern()));
    EXPECT_FALSE(host.readResponse(0.2));
    EXPECT_EQ(host.chip.firmwareInput(), frame(request(0x08, syncPattern())));
}

TEST(ChipSync, BootMessageAt74880IsGarbageAtTheRomRate) {
    TestHost host;
    host.resetSequence();
    host.clock->sleep(0.1);
    const Bytes seen = host.port->read(host.port->inWaiting());
    // The wrong rate garbles the message but does not suppress it, so bytes must arrive even
    // though the text is unreadable.
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen.find("ets Jan"), Bytes::npos);
    // The rate must change before the second reset, since the message is sent while the chip
    // boots.
    host.port->setBaudRate(74880);
    host.resetSequence();
    host.clock->sleep(0.1);
    EXPECT_NE(host.port->read(host.port->inWaiting()).find("boot mode:(1,7)"), Bytes::npos);
}

TEST(ChipSync, HostAtAnotherBaudRateGetsNoAnswerUnlessTheRomAutoBauds) {
    struct Case {
        bool autoBaud;
        int hostBaud;
        int answers;
    } cases[] = {
        {false, 230400, 0}, {false, 57600, 0}, {true, 230400, 8}, {true, 57600, 8}, {false, 115200, 8}};
    for (const Case& c : cases) {
        vchip::Config config;
        config.romAutoBaud = c.autoBaud;
        TestHost host(config);
        host.port->setBaudRate(c.hostBaud);
        EXPECT_EQ(host.enterRom(), c.answers) << c.autoBaud << " " << c.hostBaud;
        // An auto-bauding ROM takes over the host's rate, such as 230400; a fixed one stays at
        // 115200 even after a failed sync.
        EXPECT_EQ(host.chip.uartBaud(), c.autoBaud ? c.hostBaud : 115200);
    }
}

TEST(ChipPort, UnboundedReadFromASilentChipThrowsInsteadOfHanging) {
    TestHost host;
    host.resetSequence();
    // Lets the boot message arrive so the next line can discard it; a leftover byte would satisfy
    // the read and nothing would be thrown.
    host.clock->sleep(0.1);
    host.port->resetInputBuffer();
    host.port->setReadTimeout(-1);
    EXPECT_THROW(host.port->read(1), romlink::SerialPortError);
}

TEST(ChipPort, AnswersTakeTheirLineTime) {
    TestHost host;
    host.enterRom();
    host.startStub();
    const Bytes block(0x4000, '\x42');
    ASSERT_TRUE(host.command(0x02, words({0x4000, 1, 0x4000, 0})).ok());
    // Taken after the begin command, so only the block's own transfer is measured. The 24 bytes
    // are the 8-byte packet header and four block words, which gives 16408 * 10 / 115200, about
    // 1.42 s. Framing bytes are left out, so this is a lower bound.
    const double before = host.clock->now();
    EXPECT_TRUE(host.block(0x03, block, 0).ok());
    // 16 KiB and its header at 115200 baud (10 bits a byte), plus the flash work.
    EXPECT_GE(host.clock->now() - before, (0x4000 + 24) * 10.0 / 115200);
}
