// The ESP32-S2, ESP32-S3 beta 2 and ESP32-C3 classes: descriptions and
// features per package, MAC words, fixed crystal, refused questions, the
// fifth begin word, the S2's key purposes, USB state, block sizes and reset.
#include <cstdlib>

#include "ScriptedRom.h"
#include "romlink/chips/ESP32C3.h"
#include "romlink/chips/ESP32S2.h"
#include "romlink/chips/ESP32S3BETA2.h"

using namespace romlink;
using namespace romtest;

namespace {

// Register addresses used as keys into regs. A test stores a word there before the loader reads
// it.
constexpr uint32_t S2_PKG_WORD = 0x3F41A050;
constexpr uint32_t S2_BLK2_WORD = 0x3F41A06C;
constexpr uint32_t C3_PKG_WORD = 0x60008850;
constexpr uint32_t S2_UARTDEV = 0x3FFFFD14;
constexpr uint32_t S2_STRAP = 0x3F404038;
constexpr uint32_t S2_OPTION1 = 0x3F408128;

enum class Chip { S2, S3Beta2, C3 };

std::unique_ptr<ESP32ROM> makeRom(Chip chip, const SerialPortPtr& port, const LinkContext& ctx) {
    switch (chip) {
    case Chip::S2:
        return std::make_unique<ESP32S2ROM>(port, 115200, false, ctx);
    case Chip::S3Beta2:
        return std::make_unique<ESP32S3BETA2ROM>(port, 115200, false, ctx);
    case Chip::C3:
        return std::make_unique<ESP32C3ROM>(port, 115200, false, ctx);
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum, where
    // running off the end would be undefined behaviour.
    return nullptr;
}

class NewerChipTest : public ScriptedRomTest {
protected:
    // These ROMs end a reply with 4 status bytes, as ClassConstants checks. The stubs use 2, so a
    // test has to change statusBytes before it creates a stub and set it back before it talks to a
    // ROM again.
    NewerChipTest() { statusBytes = 4; }
    std::unique_ptr<ESP32ROM> rom(Chip chip) {
        auto loader = makeRom(chip, port, context());
        // Drops whatever was recorded while the loader was built, so that packet checks in a test
        // see just its own requests.
        port->packets.clear();
        return loader;
    }
    // The address is the first word of a read request. The list keeps the order in which the
    // requests were sent.
    std::vector<uint32_t> readAddresses() const {
        std::vector<uint32_t> out;
        for (const Bytes& data : requestsWith(ESPLoader::ESP_READ_REG))
            out.push_back(readWord(data, 0));
        return out;
    }
};

struct DescriptionCase {
    const char* name;
    Chip chip;
    // Raw number shifted into the package word, not checked against the width of the field. One
    // case uses this to set a neighbouring bit.
    uint32_t pkg;
    uint32_t blk2Version;
    const char* description;
    std::vector<std::string> features;
};

// Test names and failures show the case name, not its bytes.
inline void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.name;
}

class NewerDescription : public NewerChipTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(NewerDescription, FromThePackageWord) {
    const DescriptionCase& c = GetParam();
    // The package starts at bit 21 and the low 17 bits are filled with ones as noise: package 2
    // gives 0x00400000 | 0x0001FFFF = 0x0041FFFF.
    regs[S2_PKG_WORD] = c.pkg << 21 | 0x0001FFFF; // other bits of the word do not count
    // Ones surround the field here as well, in bits 0-20 and 29-31. The C3 package is bits 21-23,
    // so a case value of 8 lands on bit 24 (8 << 21 = 0x01000000) and still reads as package 0.
    regs[C3_PKG_WORD] = c.pkg << 21 | 0xE01FFFFF;
    // The version sits in bits 4-6, with bits 0-3 and bit 7 set around it. Version 1 gives 0x9F
    // and version 7 gives 0xFF.
    regs[S2_BLK2_WORD] = c.blk2Version << 4 | 0x8F;
    auto esp = rom(c.chip);
    EXPECT_EQ(esp->get_chip_description(), c.description);
    EXPECT_EQ(esp->get_chip_features(), c.features);
}

const char* const CALIBRATION = "ADC and temperature sensor calibration in BLK2 of efuse";

// The S2 cases show two independent rules. Packages 1 and 2 add the flash size and temperature
// entries, while 3 and 15 are unknown and add none. Calibration appears for version 1, even with
// an unknown package, but not for 0, 2 or 7.
INSTANTIATE_TEST_SUITE_P(
    Packages, NewerDescription,
    ::testing::Values(
        DescriptionCase{"S2Pkg0", Chip::S2, 0, 0, "ESP32-S2", {"WiFi"}},
        DescriptionCase{
            "S2Pkg1", Chip::S2, 1, 0, "ESP32-S2FH16", {"WiFi", "Embedded 2MB Flash", "105C temp rating"}},
        DescriptionCase{"S2Pkg1Calibrated",
                        Chip::S2,
                        1,
                        1,
                        "ESP32-S2FH16",
                        {"WiFi", "Embedded 2MB Flash", "105C temp rating", CALIBRATION}},
        DescriptionCase{
            "S2Pkg2", Chip::S2, 2, 2, "ESP32-S2FH32", {"WiFi", "Embedded 4MB Flash", "105C temp rating"}},
        DescriptionCase{"S2Pkg3", Chip::S2, 3, 1, "unknown ESP32-S2", {"WiFi", CALIBRATION}},
        DescriptionCase{"S2Pkg15", Chip::S2, 15, 7, "unknown ESP32-S2", {"WiFi"}},
        DescriptionCase{"C3Pkg0", Chip::C3, 0, 1, "ESP32-C3", {"Wi-Fi", "BLE"}},
        DescriptionCase{"C3Pkg1", Chip::C3, 1, 1, "unknown ESP32-C3", {"Wi-Fi", "BLE"}},
        // Bit 24 belongs to the block version: package 0 with it set is still a C3.
        DescriptionCase{"C3Pkg0BlockVersionBit", Chip::C3, 8, 1, "ESP32-C3", {"Wi-Fi", "BLE"}},
        DescriptionCase{"S3Beta2", Chip::S3Beta2, 2, 1, "ESP32-S3(beta2)", {"WiFi", "BLE"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewerChipTest, S3Beta2DescribesItselfWithoutReading) {
    auto esp = rom(Chip::S3Beta2);
    esp->get_chip_description();
    esp->get_chip_features();
    EXPECT_TRUE(port->packets.empty());
}

TEST_F(NewerChipTest, S2FeaturesInSecureDownloadMode) {
    regs[S2_PKG_WORD] = 2u << 21;
    auto esp = rom(Chip::S2);
    // Set after construction, as the flag is a plain field of the loader. Its entry is expected
    // directly after WiFi, ahead of the package entries.
    esp->secure_download_mode = true;
    EXPECT_EQ(esp->get_chip_features(), (std::vector<std::string>{"WiFi", "Secure Download Mode Enabled",
                                                                  "Embedded 4MB Flash", "105C temp rating"}));
}

struct MacCase {
    Chip chip;
    uint32_t macReg;
};

class NewerMac : public NewerChipTest, public ::testing::WithParamInterface<MacCase> {};

TEST_P(NewerMac, FromWordsM0ThenM1) {
    // The word at macReg holds the last four bytes of the address, and the next word holds the
    // first two in its low half. 0x0000A1B2 followed by 0xC3D4E5F6 therefore reads a1 b2 c3 d4 e5
    // f6. The order and number of the reads are checked too: low address first, two in total.
    regs[GetParam().macReg] = 0xC3D4E5F6;
    regs[GetParam().macReg + 4] = 0x0000A1B2;
    auto esp = rom(GetParam().chip);
    EXPECT_EQ(spaced_hex(esp->read_mac()), "a1 b2 c3 d4 e5 f6");
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{GetParam().macReg, GetParam().macReg + 4}));
}

INSTANTIATE_TEST_SUITE_P(Chips, NewerMac,
                         ::testing::Values(MacCase{Chip::S2, 0x3F41A044}, MacCase{Chip::S3Beta2, 0x6001A000},
                                           MacCase{Chip::C3, 0x60008844}));

class EachNewerChip : public NewerChipTest, public ::testing::WithParamInterface<Chip> {};

TEST_P(EachNewerChip, FixedCrystalAndRefusedOperationsSendNothing) {
    // A divider that would estimate 26 MHz on an ESP32.
    regs[0x3FF40014] = 226;
    // 115200 baud times 226 is about 26.04 million, so a class that still estimated its crystal
    // from the divider would answer 26 and not the fixed 40.
    regs[0x60000014] = 226;
    auto esp = rom(GetParam());
    EXPECT_EQ(esp->get_crystal_freq(), 40);
    const std::string name = esp->CHIP_NAME();
    EXPECT_THROW_MSG(esp->chip_id(), NotSupportedError,
                     "Function chip_id is not supported for " + name + ".");
    // The VDD_SDIO message of the S3 beta 2 names the family without "(beta2)", unlike the chip_id
    // message, which uses the full chip name.
    const std::string family = GetParam() == Chip::S3Beta2 ? "ESP32-S3" : name;
    EXPECT_THROW_MSG(esp->override_vddsdio("1.8V"), NotImplementedInROMError,
                     "VDD_SDIO overrides are not supported for " + family);
    EXPECT_THROW(esp->get_chip_revision(), NotSupportedError);
    // The fixed answer and the refusals must be decided on the host: a single register read would
    // fail this.
    EXPECT_TRUE(port->packets.empty());
}

TEST_P(EachNewerChip, RomBeginsCarryTheEncryptionWordStubBeginsDoNot) {
    auto esp = rom(GetParam());
    esp->flash_begin(0x1000, 0x10000, /*begin_rom_encrypted=*/true);
    esp->flash_defl_begin(0x1000, 0x800, 0x10000);
    auto begins = requestsWith(ESPLoader::ESP_FLASH_BEGIN);
    auto defl = requestsWith(ESPLoader::ESP_FLASH_DEFL_BEGIN);
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(defl.size(), 1u);
    // 0x1000 bytes in 0x400-byte ROM blocks make 4 blocks. The fifth word is 1 because encryption
    // was asked for.
    EXPECT_EQ(begins[0], words({0x1000, 4, 0x400, 0x10000, 1}));
    // The block count comes from the compressed size, 0x800 / 0x400 = 2, while the first word
    // still follows the plain size of 0x1000. The compressed begin carries the fifth word too,
    // here 0.
    EXPECT_EQ(defl[0], words({0x1000, 2, 0x400, 0x10000, 0}));

    // Must come before the stub is created and used, since the stub expects 2 status bytes in
    // replies.
    statusBytes = 2;
    LoaderPtr stub = esp->STUB_CLASS()(*esp);
    port->packets.clear();
    stub->flash_begin(0x1000, 0x10000, true);
    // Encryption is requested again, yet the stub sends four words. The 0x1000 bytes fit in one of
    // its 0x4000 blocks.
    EXPECT_EQ(requestsWith(ESPLoader::ESP_FLASH_BEGIN).at(0), words({0x1000, 1, 0x4000, 0x10000}));
    EXPECT_TRUE(stub->IS_STUB());
    EXPECT_EQ(stub->CHIP_NAME(), esp->CHIP_NAME());
}

TEST_P(EachNewerChip, EncryptedBlockOpcodeOfTheRom) {
    auto esp = rom(GetParam());
    esp->flash_encrypt_block(Bytes(16, 'x'), 0);
    // The S2 and C3 ROMs chose encryption with the begin word.
    const uint8_t expected =
        GetParam() == Chip::S3Beta2 ? ESPLoader::ESP_FLASH_ENCRYPT_DATA : ESPLoader::ESP_FLASH_DATA;
    // Request 0 is the block itself, because rom() emptied the packet list and no begin is sent in
    // this test.
    EXPECT_EQ(requestOp(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Chips, EachNewerChip, ::testing::Values(Chip::S2, Chip::S3Beta2, Chip::C3));

// The S2 answers these same three questions, see S2KeyPurposes and
// S2KeyBlockOutOfRangeAndCryptConfig. Here they must throw before anything is sent.
TEST_F(NewerChipTest, S3Beta2AndC3RefuseTheEsp32EncryptionQuestions) {
    for (Chip chip : {Chip::S3Beta2, Chip::C3}) {
        auto esp = rom(chip);
        EXPECT_THROW(esp->is_flash_encryption_key_valid(), NotSupportedError);
        EXPECT_THROW(esp->get_flash_crypt_config(), NotSupportedError);
        EXPECT_THROW(esp->get_encrypted_download_disabled(), NotSupportedError);
        EXPECT_TRUE(port->packets.empty());
    }
}

struct PurposeCase {
    std::vector<uint32_t> purposes; // key blocks 0-5
    bool valid;
};

class S2KeyPurposes : public NewerChipTest, public ::testing::WithParamInterface<PurposeCase> {};

TEST_P(S2KeyPurposes, MakeAFlashEncryptionKey) {
    const auto& p = GetParam().purposes;
    // Purposes are 4 bits each. Blocks 0 and 1 take the top byte of the first word, and blocks 2
    // to 5 take the low half of the second. The remaining bits are ones, so a missing mask shows
    // up. For {2, 0, 0, 0, 0, 3} the words are 0x02FFFFFF and 0xFFFF3000.
    regs[0x3F41A034] = p[0] << 24 | p[1] << 28 | 0x00FFFFFF;
    regs[0x3F41A038] = p[2] | p[3] << 4 | p[4] << 8 | p[5] << 12 | 0xFFFF0000;
    auto esp = rom(Chip::S2);
    // makeRom returns the ESP32ROM base, while the key block query is called on the S2 class.
    auto* s2 = dynamic_cast<ESP32S2ROM*>(esp.get());
    for (int block = 0; block < 6; ++block)
        EXPECT_EQ(s2->get_key_block_purpose(block), p[static_cast<std::size_t>(block)]) << block;
    EXPECT_EQ(s2->is_flash_encryption_key_valid(), GetParam().valid);
}

// Purpose 4 in one block is enough for a valid key. Purposes 2 and 3 count as a pair: together
// they are valid, even in blocks 0 and 5, but 2 twice or 3 alone is not.
INSTANTIATE_TEST_SUITE_P(Purposes, S2KeyPurposes,
                         ::testing::Values(PurposeCase{{2, 0, 0, 0, 0, 3}, true},
                                           PurposeCase{{2, 2, 0, 0, 0, 0}, false},
                                           PurposeCase{{0, 0, 0, 0, 4, 0}, true},
                                           PurposeCase{{3, 0, 0, 0, 0, 0}, false},
                                           PurposeCase{{0, 0, 0, 0, 0, 0}, false}));

TEST_F(NewerChipTest, S2KeyBlockOutOfRangeAndCryptConfig) {
    ESP32S2ROM s2(port, 115200, false, context());
    port->packets.clear();
    EXPECT_THROW_MSG(s2.get_key_block_purpose(-1), FatalError,
                     "Valid key block numbers must be in range 0-5");
    EXPECT_THROW_MSG(s2.get_key_block_purpose(6), FatalError, "Valid key block numbers must be in range 0-5");
    EXPECT_FALSE(s2.get_flash_crypt_config().has_value());
    // The range check has to come before the register read, and the crypt config is an empty
    // optional given without asking the chip.
    EXPECT_TRUE(port->packets.empty());
    // Bit 19 alone is set. The word is stored after the check for no packets, since this query
    // does read the chip.
    regs[0x3F41A030] = 0x80000;
    EXPECT_TRUE(s2.get_encrypted_download_disabled());
}

TEST_F(NewerChipTest, S2UsbStateIsAskedOncePerConnectionAndKeptByItsStub) {
    // The value 2 in the low byte means USB. The ones above it must be masked off, or the
    // comparison would fail.
    regs[S2_UARTDEV] = 0xFFFFFF02;
    ESP32S2ROM usb(port, 115200, false, context());
    usb._post_connect();
    EXPECT_EQ(usb.ESP_RAM_BLOCK, 0x800u);
    EXPECT_EQ(usb.FLASH_WRITE_SIZE, 0x400u);
    EXPECT_TRUE(usb.uses_usb());
    // One read covers construction, _post_connect() and the uses_usb() call. The answer is kept in
    // the loader object, and the packet list was not cleared in between.
    EXPECT_EQ(countOf(ESPLoader::ESP_READ_REG), 1);

    statusBytes = 2;
    ESP32S2StubLoader stub(usb);
    EXPECT_EQ(stub.ESP_RAM_BLOCK, 0x800u);
    EXPECT_EQ(stub.FLASH_WRITE_SIZE, 0x800u);
    // Still one read: the stub takes the USB answer from the ROM object it was built from. It
    // keeps the 0x800 RAM block but has its own flash block, 0x800 against the ROM's 0x400.
    EXPECT_EQ(countOf(ESPLoader::ESP_READ_REG), 1);

    // Another board in the same run, through a USB-serial bridge, gets its
    // own answer (a desktop session flashes one board after another).
    // Newer vendor headers number the USB-OTG port 3: USB as well.
    statusBytes = 4;
    regs[S2_UARTDEV] = 0x00000003;
    ESP32S2ROM otg(port, 115200, false, context());
    otg._post_connect();
    EXPECT_TRUE(otg.uses_usb());

    // A new loader object has to ask again. If the answer were shared between objects, this one
    // would still report USB and use the small blocks.
    regs[S2_UARTDEV] = 0x00000001;
    ESP32S2ROM bridge(port, 115200, false, context());
    bridge._post_connect();
    EXPECT_FALSE(bridge.uses_usb());
    EXPECT_EQ(bridge.ESP_RAM_BLOCK, 0x1800u);
    ESP32S2StubLoader bridgeStub(bridge);
    EXPECT_EQ(bridgeStub.ESP_RAM_BLOCK, 0x1800u);
    EXPECT_EQ(bridgeStub.FLASH_WRITE_SIZE, 0x4000u);
}

// The register would answer USB, so false with no packet sent shows that the secure download flag
// is looked at before any read.
TEST_F(NewerChipTest, S2InSecureDownloadModeNeverAsksForUsb) {
    regs[S2_UARTDEV] = 2;
    ESP32S2ROM s2(port, 115200, false, context());
    s2.secure_download_mode = true;
    port->packets.clear();
    EXPECT_FALSE(s2.uses_usb());
    EXPECT_TRUE(port->packets.empty());
}

class S2Reset : public NewerChipTest {
protected:
    // The environment belongs to the whole process. If the variable stayed set, later tests would
    // skip the strap check. Removing one that was never set does no harm.
    void TearDown() override { unsetenv("ROMLINK_TESTING"); }
    std::vector<TimedLinePort::Change> rtsChanges() const {
        std::vector<TimedLinePort::Change> out;
        // rfind with position 0 can match only at the start, so this is a prefix test. Changes on
        // other lines are left out.
        for (const auto& c : timedPort->changes)
            if (c.line.rfind("RTS", 0) == 0)
                out.push_back(c);
        return out;
    }
};

TEST_F(S2Reset, OverABridgeWithoutWaitOrStrapCheck) {
    regs[S2_UARTDEV] = 0;
    ESP32S2ROM s2(port, 115200, false, context());
    port->packets.clear();
    timedPort->changes.clear();
    const double t0 = clock->now();
    s2.hard_reset();
    auto rts = rtsChanges();
    ASSERT_EQ(rts.size(), 2u);
    EXPECT_EQ(rts[0].line, "RTS=1");
    EXPECT_EQ(rts[1].line, "RTS=0");
    // RTS is released at the very time the reset began, so no wait is made. The single read below
    // is the USB question; no strap register is asked.
    EXPECT_EQ(rts[1].time, t0);
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{S2_UARTDEV}));
}

TEST_F(S2Reset, OverUsbAfterSpiBootWaitsOnBothSides) {
    regs[S2_UARTDEV] = 2;
    // Bit 3 set is the strapping that lets a reset over USB go ahead. With a strap word of 0 the
    // next test gets a refusal.
    regs[S2_STRAP] = 0x8;
    ESP32S2ROM s2(port, 115200, false, context());
    timedPort->changes.clear();
    const double t0 = clock->now();
    s2.hard_reset();
    auto rts = rtsChanges();
    ASSERT_EQ(rts.size(), 2u);
    EXPECT_NEAR(rts[0].time - t0, 0.0, 1e-9);
    EXPECT_NEAR(rts[1].time - t0, 0.2, 1e-9);
    // RTS is asserted at 0 s and released at 0.2 s, and the call returns at 0.4 s, so a second
    // wait of 0.2 s follows the release. The tolerance allows for rounding in the sums of doubles.
    EXPECT_NEAR(clock->now() - t0, 0.4, 1e-9);
}

TEST_F(S2Reset, OverUsbAfterAStrapDownloadRefusesWithoutResetting) {
    regs[S2_UARTDEV] = 2;
    regs[S2_STRAP] = 0x0;
    regs[S2_OPTION1] = 0x0;
    // Package 1 makes the description ESP32-S2FH16, which the error text has to contain.
    regs[S2_PKG_WORD] = 1u << 21;
    ESP32S2ROM s2(port, 115200, false, context());
    timedPort->changes.clear();
    console.clear();
    EXPECT_THROW_MSG(s2.hard_reset(), FatalError,
                     "ESP32-S2FH16 chip was placed into download mode using GPIO0. romlink can not exit the "
                     "download mode over USB. To run the app, reset the chip manually.");
    // The strap check must come before the lines are touched, so RTS has not moved when the error
    // is thrown.
    EXPECT_TRUE(rtsChanges().empty());
    // The reason is printed as well as thrown. The console text adds the hint about --after, which
    // the exception leaves out.
    EXPECT_EQ(console,
              "ERROR: ESP32-S2FH16 chip was placed into download mode using GPIO0.\n"
              "romlink can not exit the download mode over USB. To run the app, reset the chip manually.\n"
              "To suppress this error, set --after option to 'no_reset'.\n");

    // Forced download boot (software) is fine.
    regs[S2_OPTION1] = 0x1;
    EXPECT_NO_THROW(s2.hard_reset());
}

TEST_F(S2Reset, TestingVariableSkipsTheStrapCheck) {
    // An empty value is enough: what counts is that the variable exists, not what it holds.
    setenv("ROMLINK_TESTING", "", 1);
    regs[S2_UARTDEV] = 2;
    ESP32S2ROM s2(port, 115200, false, context());
    port->packets.clear();
    console.clear();
    s2.hard_reset();
    EXPECT_EQ(console, "ROMLINK_TESTING is set, ignoring strapping mode check\n");
    EXPECT_EQ(rtsChanges().size(), 2u);
    // The USB question is still asked, but neither the strap nor the option register is read.
    // Their words are left unset in this test.
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{S2_UARTDEV}));
}

TEST_F(NewerChipTest, ClassConstants) {
    struct Row {
        Chip chip;
        const char* name;
        uint32_t magic;
        int imageChipId;
        uint32_t bootloader;
        uint32_t encryptAlign;
        // w0 is a full address, while the class gives an offset: 0x3F402000 + 0x58 = 0x3F402058
        // for the S2.
        uint32_t spiBase, w0;
    } rows[] = {
        {Chip::S2, "ESP32-S2", 0x000007C6, 2, 0x1000, 16, 0x3F402000, 0x3F402058},
        // The beta 2 boots from 0 like the released S3 (probable; chip facts).
        {Chip::S3Beta2, "ESP32-S3(beta2)", 0xEB004136, 4, 0x0, 32, 0x60002000, 0x60002058},
        {Chip::C3, "ESP32-C3", 0x6921506F, 5, 0x0, 16, 0x60002000, 0x60002058},
    };
    for (const Row& r : rows) {
        auto esp = rom(r.chip);
        EXPECT_EQ(esp->CHIP_NAME(), r.name);
        EXPECT_EQ(esp->CHIP_DETECT_MAGIC_VALUE(), r.magic);
        EXPECT_EQ(esp->IMAGE_CHIP_ID(), r.imageChipId);
        EXPECT_EQ(esp->BOOTLOADER_FLASH_OFFSET(), r.bootloader);
        EXPECT_EQ(esp->FLASH_ENCRYPTED_WRITE_ALIGN(), r.encryptAlign);
        EXPECT_EQ(esp->SPI_REG_BASE(), r.spiBase);
        EXPECT_EQ(esp->SPI_REG_BASE() + esp->SPI_W0_OFFS(), r.w0);
        EXPECT_EQ(esp->STATUS_BYTES_LENGTH(), 4);
        EXPECT_EQ(esp->FLASH_SIZES().size(), 8u);
    }
}

} // namespace
