// Register reads and writes through the ROM loader.
#include "TestHost.h"

using namespace vchiptest;

namespace {
// The expectation does not end the helper, so a refused read is reported with its address and the
// value is still returned.
uint32_t readReg(TestHost& host, uint32_t addr) {
    Response r = host.command(0x0A, u32(addr));
    EXPECT_EQ(r.status(2), Bytes(2, '\0')) << std::hex << addr;
    return r.value;
}
// The mask of all ones replaces the whole word and the last word asks for no delay. Tests of masks
// or delays send the command themselves.
void writeReg(TestHost& host, uint32_t addr, uint32_t value) {
    EXPECT_TRUE(host.command(0x09, words({addr, value, 0xFFFFFFFF, 0})).ok());
}
// One SPI flash command on the ESP8266, register by register.
uint32_t spiCommand(TestHost& host, uint8_t cmd, const Bytes& data, uint32_t readBits) {
    // Lengths are given in bits and stored as the count minus one: a 24-bit read puts 23 at bit 8,
    // two data bytes put 15 at bit 17. A length of zero has no such form, so the flags word
    // switches that phase off instead.
    const uint32_t writeBits = 8 * static_cast<uint32_t>(data.size());
    uint32_t flags = 0x80000000u | (readBits ? 0x10000000u : 0) | (writeBits ? 0x08000000u : 0);
    writeReg(host, 0x60000220,
             ((readBits ? readBits - 1 : 0) << 8) | ((writeBits ? writeBits - 1 : 0) << 17));
    writeReg(host, 0x6000021C, flags);
    // The 7 is the opcode's eight bits minus one, in the same form as the data lengths.
    writeReg(host, 0x60000224, (7u << 28) | cmd);
    // The data registers take whole words: 2 bytes get 2 zeros, 4 bytes get none. The bit count
    // still covers only the real data.
    Bytes padded = data + Bytes((4 - data.size() % 4) % 4, '\0');
    // Without data the first word is cleared, so a value left by the command before cannot pass
    // for this one's answer.
    if (padded.empty())
        writeReg(host, 0x60000240, 0);
    for (std::size_t i = 0; i < padded.size(); i += 4)
        writeReg(host, 0x60000240 + static_cast<uint32_t>(i), wordAt(padded, i));
    // Setting this bit starts the transfer, so it comes after lengths, opcode and data. The
    // controller clears it when done, which the next read expects at once.
    writeReg(host, 0x60000200, 0x40000);
    EXPECT_EQ(readReg(host, 0x60000200) & 0x40000, 0u);
    return readReg(host, 0x60000240);
}
void attachFlash(TestHost& host) {
    ASSERT_TRUE(host.command(0x02, words({0, 0, 0x400, 0})).ok());
}
} // namespace

TEST(ChipRegisters, DetectWordAndEfuseWords) {
    vchip::Config config;
    config.efuse = vchip::esp8266Efuse(0xAB, 0xCD, 0xEF);
    TestHost host(config);
    host.enterRom();
    EXPECT_EQ(readReg(host, 0x40001000), 0xFFF0C101u);
    const uint32_t w0 = readReg(host, 0x3FF00050), w1 = readReg(host, 0x3FF00054);
    const uint32_t w2 = readReg(host, 0x3FF00058), w3 = readReg(host, 0x3FF0005C);
    EXPECT_EQ(w3, 0u);
    EXPECT_EQ((w1 >> 16) & 0xFF, 0u); // OUI 18:FE:34
    // The last three address bytes are spread over two words: AB and CD in the low half of w1, EF
    // in the top byte of w0.
    EXPECT_EQ(((w1 >> 8) & 0xFF) << 16 | (w1 & 0xFF) << 8 | w0 >> 24, 0xABCDEFu);
    EXPECT_EQ(w0 & 0x10, 0u); // not an ESP8285
    EXPECT_EQ(w2 & 0x10000, 0u);
}

TEST(ChipRegisters, UartDividerFollowsCrystalAndBaud) {
    struct Case {
        double crystal;
        // The quotient is rounded: 52000000 / 115200 is 451.4 and gives 451, while 60000000 /
        // 115200 is 520.8 and gives 521.
        uint32_t divider; // at 115200 baud, UART clock twice the crystal
    } cases[] = {{26.0, 451}, {40.0, 694}, {30.0, 521}};
    for (const Case& c : cases) {
        vchip::Config config;
        config.crystalMHz = c.crystal;
        TestHost host(config);
        host.enterRom();
        const uint32_t divider = readReg(host, 0x60000014) & 0xFFFFF;
        EXPECT_EQ(divider, c.divider) << c.crystal;
    }
}

TEST(ChipRegisters, WritesKeepMaskedBitsAndRomWordsStay) {
    TestHost host;
    host.enterRom();
    writeReg(host, 0x60000700, 0xAABBCCDD);
    // Only the bits under the mask change: CC becomes 12 and AABB..DD stays.
    EXPECT_TRUE(host.command(0x09, words({0x60000700, 0x00001200, 0x0000FF00, 0})).ok());
    EXPECT_EQ(readReg(host, 0x60000700), 0xAABB12DDu);
    writeReg(host, 0x40001000, 0);
    EXPECT_EQ(readReg(host, 0x40001000), 0xFFF0C101u);
}

TEST(ChipRegisters, DelayGroupTakesItsTime) {
    TestHost host;
    host.enterRom();
    const double before = host.clock->now();
    // Two groups of four words in one command; the second one's last word is a delay in
    // microseconds, 250000 for the 0.25 s checked below.
    Response r = host.command(0x09, words({0x60000700, 1, 0xFFFFFFFF, 0, 0x60000078, 0, 0, 250000}));
    EXPECT_TRUE(r.ok());
    EXPECT_GE(host.clock->now() - before, 0.25);
    EXPECT_FALSE(host.command(0x09, words({0x60000700, 1, 0xFFFFFFFF})).ok()); // 12 bytes
}

// The board's own SPI flash model, driven register by register from here:
// a fidelity test of the board. The link's flash_id and status-register
// commands are tested against this board in tests/romlink/test_spiflash.cpp.
TEST(SpiFlashFidelity, FlashIdAndStatusThroughTheSpiController) {
    TestHost host;
    host.enterRom();
    EXPECT_EQ(spiCommand(host, 0x9F, {}, 24), 0xFFFFFFu); // flash not attached yet
    attachFlash(host);
    EXPECT_EQ(spiCommand(host, 0x9F, {}, 24), 0x1640EFu);

    // Volatile write of both status bytes the way the link does it.
    spiCommand(host, 0x50, {}, 0);
    // The length is passed explicitly so that a zero byte, as in the later write, would not end
    // the string early. The 0x04 that follows withdraws the enable.
    spiCommand(host, 0x01, Bytes("\x1C\x02", 2), 0);
    spiCommand(host, 0x04, {}, 0);
    EXPECT_EQ(spiCommand(host, 0x05, {}, 8), 0x1Cu);
    EXPECT_EQ(spiCommand(host, 0x35, {}, 8), 0x02u);
    // Without an enable the flash ignores a status write.
    spiCommand(host, 0x01, Bytes("\x00", 1), 0);
    EXPECT_EQ(spiCommand(host, 0x05, {}, 8), 0x1Cu);

    const auto log = host.chip.spiCommands();
    ASSERT_FALSE(log.empty());
    // The log begins with the read made before the flash was attached, so commands that reached no
    // flash are recorded too.
    EXPECT_EQ(log.front().command, 0x9F);
    EXPECT_EQ(log.front().misoBits, 24u);
}

TEST(ChipRegisters, StuckSpiControllerNeverClearsItsStartBit) {
    vchip::Config config;
    config.faults.spiNeverCompletes = true;
    TestHost host(config);
    host.enterRom();
    writeReg(host, 0x60000200, 0x40000);
    EXPECT_EQ(readReg(host, 0x60000200) & 0x40000, 0x40000u);
}

TEST(ChipRegisters, Esp32FlavourUsesItsOwnAddressesAndFourStatusBytes) {
    TestHost host(vchip::Config::esp32());
    host.enterRom();
    Response r = host.command(0x0A, u32(0x40001000));
    EXPECT_EQ(r.value, 0x00F01D83u);
    EXPECT_EQ(r.data, Bytes(4, '\0'));
    // 40000000 / 115200 rounds to 347: here the UART clock is the crystal itself, not twice it as
    // on the ESP8266.
    EXPECT_EQ(host.command(0x0A, u32(0x3FF40014)).value & 0xFFFFF, 347u); // 40 MHz crystal
}
