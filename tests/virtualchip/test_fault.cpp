// The faults a board can be told to show.
#include "TestHost.h"

using namespace vchiptest;
using vchip::Mode;

// Gives a virtual board one fault at a time and checks what the host then gets over the link.
// Where the fault sits in the Config, it is set before TestHost is built and so is already there
// during enterRom. The disturbance cases enter the ROM first and call setFaults afterwards, so the
// handshake runs without the fault. Each case builds its own host, so no fault carries over into
// the next one.
TEST(ChipFaults, SilentChipSendsNothing) {
    vchip::Config config;
    config.faults.silent = true;
    TestHost host(config);
    EXPECT_EQ(host.enterRom(), 0);
    EXPECT_EQ(host.chip.syncCount(), 1); // it heard the sync, the host hears nothing
}

TEST(ChipFaults, GreetingCanBeWrongOrPadded) {
    for (const Bytes& greeting : {Bytes("OHAI!"), Bytes("HELO"), Bytes()}) {
        vchip::Config config;
        config.faults.greeting = greeting;
        TestHost host(config);
        host.enterRom();
        // One block of 4 bytes is declared, which "abcd" fills exactly. The closing 0x06 names the
        // same address as entry, and the greeting is read after it as a bare frame, not as a
        // response.
        ASSERT_TRUE(host.command(0x05, words({4, 1, 0x1800, 0x40100000})).ok());
        ASSERT_TRUE(host.block(0x07, "abcd", 0).ok());
        ASSERT_TRUE(host.command(0x06, words({0, 0x40100000})).ok());
        auto f = host.readFrame(0.5);
        if (greeting.empty()) {
            EXPECT_FALSE(f); // an empty packet is no packet for the reader
        } else {
            ASSERT_TRUE(f);
            EXPECT_EQ(*f, greeting);
        }
    }
}

TEST(ChipFaults, ResponseDisturbances) {
    struct Case {
        const char* what;
        vchip::Faults faults;
        std::vector<std::pair<uint8_t, uint8_t>> framesBefore; // (direction, opcode) before the real answer
        Bytes noise;
    };
    vchip::Faults extra;
    extra.extraResponses = 2;
    vchip::Faults echo;
    echo.echoRequests = true;
    vchip::Faults garbage;
    garbage.garbageBeforeResponse = "\x41\x42";
    const Case cases[] = {
        {"stale sync answers", extra, {{1, 0x08}, {1, 0x08}}, ""},
        {"echoed request", echo, {{0, 0x0A}}, ""},
        {"garbage bytes", garbage, {}, "\x41\x42"},
    };
    for (const Case& c : cases) {
        TestHost host;
        host.enterRom();
        host.chip.setFaults(c.faults);
        // Drops what the handshake may have left, so the comparison at the end sees only bytes
        // from this one exchange.
        host.noise.clear();
        host.send(request(0x0A, u32(0x40001000)));
        // Direction 1 marks a response, 0 a request: the echo case gets the host's own 0x0A back
        // ahead of the real answer.
        for (auto [direction, opcode] : c.framesBefore) {
            auto f = host.readFrame();
            ASSERT_TRUE(f) << c.what;
            EXPECT_EQ((*f)[0], char(direction)) << c.what;
            EXPECT_EQ(uint8_t((*f)[1]), opcode) << c.what;
        }
        auto r = host.readResponse();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->opcode, 0x0A) << c.what;
        EXPECT_EQ(r->value, 0xFFF0C101u) << c.what;
        EXPECT_EQ(host.noise, c.noise) << c.what;
    }
}

TEST(ChipFaults, FailureStatusForAChosenOpcode) {
    vchip::Config config;
    config.faults.failOpcode = 0x0A;
    config.faults.failError = 0x07;
    TestHost host(config);
    host.enterRom();
    EXPECT_EQ(host.command(0x0A, u32(0x40001000)).data, Bytes("\x01\x07", 2));
    // Another opcode still succeeds, so the failure is tied to 0x0A alone.
    EXPECT_TRUE(host.command(0x09, words({0x60000700, 1, 0xFFFFFFFF, 0})).ok());
}

TEST(ChipFaults, RefusedBlock) {
    vchip::Config config;
    config.faults.refuseBlock = vchip::BlockRefusal{0x03, 1};
    TestHost host(config);
    host.enterRom();
    // Three blocks are declared, so sequence 1 is within range and only the fault can refuse it.
    ASSERT_TRUE(host.command(0x02, words({0x1000, 3, 0x400, 0})).ok());
    EXPECT_TRUE(host.block(0x03, Bytes(0x400, 'a'), 0).ok());
    EXPECT_FALSE(host.block(0x03, Bytes(0x400, 'b'), 1).ok());
}

TEST(ChipFaults, ChipThatNeverSyncs) {
    vchip::Config config;
    config.faults.neverSyncs = true;
    TestHost host(config);
    EXPECT_EQ(host.enterRom(), 0);
    // The reset into the loader did work; only the sync fails.
    EXPECT_EQ(host.chip.mode(), Mode::Rom);
}
