// The ESP32-family profiles from the host's side: each chip's detect word,
// efuse window, the newer ROMs' fifth begin word and their commands, and
// the ESP32-S2's USB port and boot straps.
#include "TestHost.h"

using namespace vchiptest;

namespace {

struct ProfileCase {
    const char* name;
    vchip::Config config;
    uint32_t magic;
    uint32_t macReg;   // efuse word holding the low four MAC bytes
    bool fifthWord;    // ROM flash begins carry an encryption word
    bool romEncrypted; // ROM offers ESP_FLASH_ENCRYPT_DATA
    bool securityInfo; // ROM offers ESP_GET_SECURITY_INFO
};

// Test names and failures show the case name, not its bytes.
inline void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

class FamilyProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(FamilyProfile, RomAnswersAsItsChip) {
    const ProfileCase& c = GetParam();
    TestHost host(c.config);
    ASSERT_EQ(host.enterRom(), 8);
    Response magic = host.command(0x0A, u32(0x40001000));
    EXPECT_EQ(magic.value, c.magic);
    EXPECT_EQ(magic.data, Bytes(4, '\0'));
    EXPECT_EQ(host.command(0x0A, u32(c.macReg)).value, 0xC4123456u); // fixture MAC 24:0A:C4:12:34:56

    const Response four = host.command(0x02, words({0x1000, 4, 0x400, 0}));
    const Response five = host.command(0x02, words({0x1000, 4, 0x400, 0, 0}));
    EXPECT_EQ(four.ok(4), !c.fifthWord) << "four-word begin";
    EXPECT_EQ(five.ok(4), c.fifthWord) << "five-word begin";
    EXPECT_EQ(host.command(0xD4, words({0, 0, 0, 0})).isUnknownCommandAnswer(), !c.romEncrypted);
    const Response info = host.command(0x14);
    EXPECT_EQ(info.isUnknownCommandAnswer(), !c.securityInfo);
    if (c.securityInfo) {
        EXPECT_EQ(info.data, Bytes(16, '\0')); // 12 bytes of a chip without security features, 4 status bytes
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FamilyProfile,
    ::testing::Values(
        ProfileCase{"Esp32", vchip::Config::esp32(), 0x00F01D83, 0x3FF5A004, false, true, false},
        ProfileCase{"Esp32S2", vchip::Config::esp32s2(), 0x000007C6, 0x3F41A044, true, false, true},
        ProfileCase{"Esp32S3Beta2", vchip::Config::esp32s3beta2(), 0xEB004136, 0x6001A000, true, true, true},
        ProfileCase{"Esp32C3", vchip::Config::esp32c3(), 0x6921506F, 0x60008844, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FamilyProfiles, Esp32FixtureEncodesPackageAndRevision) {
    TestHost host(vchip::Config::esp32(vchip::esp32pkg::PICO_D4, 3, 2u << 20, true));
    host.enterRom();
    const uint32_t w3 = host.command(0x0A, u32(0x3FF5A00C)).value;
    EXPECT_EQ((w3 >> 9) & 7, 5u);
    EXPECT_EQ(w3 & 1, 1u);         // single core
    EXPECT_EQ((w3 >> 15) & 1, 1u); // revision bit 0
    EXPECT_EQ((host.command(0x0A, u32(0x3FF5A014)).value >> 20) & 1, 1u);
    EXPECT_EQ(host.command(0x0A, u32(0x3FF6607C)).value >> 31, 1u);
    EXPECT_EQ(host.command(0x0A, u32(0x3FF5A008)).value, 0x0000240Au);
}

TEST(FamilyProfiles, Esp32S2OverUsbTakesTwoKilobyteRamBlocks) {
    for (bool usb : {false, true}) {
        TestHost host(vchip::Config::esp32s2(0, usb));
        host.enterRom();
        EXPECT_EQ(host.command(0x0A, u32(0x3FFFFD14)).value, usb ? 2u : 0u);
        // Entered through the GPIO0 strap: the SPI-boot strap bit is clear.
        EXPECT_EQ(host.command(0x0A, u32(0x3F404038)).value & 0x8, 0u);
        EXPECT_EQ(host.command(0x05, words({0x1000, 1, 0x1000, 0x3FFB0000})).ok(4), !usb) << usb;
        EXPECT_TRUE(host.command(0x05, words({0x1000, 2, 0x800, 0x3FFB0000})).ok(4)) << usb;
    }
}

} // namespace

namespace {

TEST(FamilyProfiles, Esp32RomGreetsInPlainTextAtItsLoaderRate) {
    TestHost host(vchip::Config::esp32());
    host.port->setBaudRate(115200);
    host.resetSequence();
    host.clock->sleep(0.1);
    const Bytes text = host.port->read(4096);
    EXPECT_NE(text.find("waiting for download"), Bytes::npos) << text;
}

} // namespace
