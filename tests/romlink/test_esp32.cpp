// The ESP32 classes: package and revision from the efuse words, the chip
// description and features, MAC address, flash supply override, the slow
// flash read of the ROM loader, the flash encryption questions and the stub
// loader.
#include "ScriptedRom.h"
#include "romlink/chips/ESP32.h"

using namespace romlink;
using namespace romtest;

namespace {

// Sets efuse and peripheral words on a scripted chip and checks what the ESP32 loader classes make
// of them, along with the requests they send. Most tests fill regs, make an ESP32ROM and compare
// the result; several also compare the exact list of addresses read, so the order of reads is part
// of what is fixed here. Flash reads are answered by handlers in special. The number of status
// bytes in an answer is shared state, 4 for the ROM loader and 2 for the stub, and has to suit the
// loader that is talking.
constexpr uint32_t EFUSE = 0x3FF5A000;
constexpr uint32_t APB_DATE = 0x3FF6607C;

constexpr uint32_t efuseAddr(int n) {
    // The words are 4 bytes apart, so word 3 is at 0x3FF5A00C.
    return EFUSE + 4 * static_cast<uint32_t>(n);
}

// Efuse word 3 of a package (bits 9-11, bit 2 for package bit 3).
constexpr uint32_t pkgBits(uint32_t pkg) {
    // The package number is split in the efuse: 6 gives 0xC00, 8 gives only bit 2 (0x4), and 15
    // gives 0xE04.
    return (pkg & 7) << 9 | ((pkg >> 3) & 1) << 2;
}

class Esp32Test : public ScriptedRomTest {
protected:
    // The ESP32 ROM loader ends its answers with four status bytes, and ESP32ROM rejects shorter
    // ones.
    Esp32Test() { statusBytes = 4; }

    // The three revision bits: w3 bit 15, w5 bit 20, APB date bit 31.
    void revisionBits(bool b0, bool b1, bool b2) {
        // Word 3 also holds the package and core bits, so this bit is added to what is there. A
        // test that sets word 3 itself must do so before this call. The other two words are
        // replaced whole.
        regs[efuseAddr(3)] |= b0 ? 1u << 15 : 0;
        regs[efuseAddr(5)] = b1 ? 1u << 20 : 0;
        regs[APB_DATE] = b2 ? 0x80000000u : 0;
    }

    // Returns the addresses in the order in which they were requested, so tests can check which
    // registers were read and that no others were.
    std::vector<uint32_t> readAddresses() const {
        std::vector<uint32_t> out;
        for (const Bytes& data : requestsWith(ESPLoader::ESP_READ_REG))
            out.push_back(readWord(data, 0));
        return out;
    }
};

struct DescriptionCase {
    const char* name;
    uint32_t pkg;
    bool singleCore;
    // From 0 to 3, turned into the three revision bits by setting the first ones: 2 sets b0 and b1
    // and leaves b2 clear.
    int revision;
    const char* description;
};

// Test names and failures show the case name, not its bytes.
inline void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.name;
}

class Esp32Description : public Esp32Test, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(Esp32Description, PackageAndRevision) {
    const DescriptionCase& c = GetParam();
    // Bit 0 of word 3 marks a single-core chip. The word is assigned here before revisionBits()
    // adds its own bit to it.
    regs[efuseAddr(3)] = pkgBits(c.pkg) | (c.singleCore ? 1u : 0u);
    revisionBits(c.revision >= 1, c.revision >= 2, c.revision >= 3);
    auto esp = make<ESP32ROM>();
    EXPECT_EQ(esp->get_pkg_version(), c.pkg);
    EXPECT_EQ(esp->get_chip_revision(), c.revision);
    // The name depends on all three inputs. Package 0 at revision 3 is "ESP32-D0WDQ6-V3", but with
    // a single core it is "ESP32-S0WDQ6" without the suffix. Package 5 changes from PICO-D4 to
    // PICO-V3 at revision 3, while packages 2 and 4 carry no suffix.
    EXPECT_EQ(esp->get_chip_description(), c.description);
}

INSTANTIATE_TEST_SUITE_P(
    Efuses, Esp32Description,
    ::testing::Values(DescriptionCase{"D0WDQ6", 0, false, 0, "ESP32-D0WDQ6 (revision 0)"},
                      DescriptionCase{"D0WDQ6V3", 0, false, 3, "ESP32-D0WDQ6-V3 (revision 3)"},
                      DescriptionCase{"S0WDQ6NoV3", 0, true, 3, "ESP32-S0WDQ6 (revision 3)"},
                      DescriptionCase{"D0WD", 1, false, 1, "ESP32-D0WD (revision 1)"},
                      DescriptionCase{"D0WDV3", 1, false, 3, "ESP32-D0WD-V3 (revision 3)"},
                      DescriptionCase{"S0WD", 1, true, 2, "ESP32-S0WD (revision 2)"},
                      DescriptionCase{"D2WD", 2, false, 2, "ESP32-D2WD (revision 2)"},
                      DescriptionCase{"U4WDH", 4, false, 3, "ESP32-U4WDH (revision 3)"},
                      DescriptionCase{"PicoV3", 5, false, 3, "ESP32-PICO-V3 (revision 3)"},
                      DescriptionCase{"PicoD4", 5, false, 1, "ESP32-PICO-D4 (revision 1)"},
                      DescriptionCase{"PicoV302", 6, false, 3, "ESP32-PICO-V3-02 (revision 3)"},
                      DescriptionCase{"Pkg3", 3, false, 1, "unknown ESP32 (revision 1)"},
                      DescriptionCase{"Pkg7", 7, false, 0, "unknown ESP32 (revision 0)"},
                      DescriptionCase{"Pkg8FromBit2", 8, false, 0, "unknown ESP32 (revision 0)"},
                      DescriptionCase{"Pkg15", 15, false, 3, "unknown ESP32 (revision 3)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RevisionCase {
    const char* name;
    // In the order in which they count. A clear bit hides the later ones: with b1 clear, b2 is
    // ignored and the revision is 1.
    bool b0, b1, b2;
    int revision;
};

// Test names and failures show the case name, not its bytes.
inline void PrintTo(const RevisionCase& c, std::ostream* os) {
    *os << c.name;
}

class Esp32Revision : public Esp32Test, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(Esp32Revision, LaterBitsCountOnlyAfterEarlierOnes) {
    revisionBits(GetParam().b0, GetParam().b1, GetParam().b2);
    auto esp = make<ESP32ROM>();
    EXPECT_EQ(esp->get_chip_revision(), GetParam().revision);
    // All three words are read even when the first bit already settles the answer, and in this
    // fixed order.
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{efuseAddr(3), efuseAddr(5), APB_DATE}));
}

INSTANTIATE_TEST_SUITE_P(Bits, Esp32Revision,
                         ::testing::Values(RevisionCase{"None", false, false, false, 0},
                                           RevisionCase{"Bit0Clear", false, true, true, 0},
                                           RevisionCase{"Bit1Clear", true, false, true, 1},
                                           RevisionCase{"Bit2Clear", true, true, false, 2},
                                           RevisionCase{"All", true, true, true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FeatureCase {
    const char* name;
    // Word 3 carries the core, Bluetooth, clock rating, package and BLK3 bits; word 4 the
    // reference voltage calibration in bits 8-12; word 6 the coding scheme in its two lowest bits.
    uint32_t w3, w4, w6;
    std::vector<std::string> features;
};

// Test names and failures show the case name, not its bytes.
inline void PrintTo(const FeatureCase& c, std::ostream* os) {
    *os << c.name;
}

class Esp32Features : public Esp32Test, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(Esp32Features, FromTheEfuseWords) {
    regs[efuseAddr(3)] = GetParam().w3;
    regs[efuseAddr(4)] = GetParam().w4;
    regs[efuseAddr(6)] = GetParam().w6;
    auto esp = make<ESP32ROM>();
    // The order of the list matters as well. The clock rating needs bit 13 of word 3: bit 13 alone
    // gives 240MHz, bits 12 and 13 together give 160MHz, and bit 12 alone adds nothing. Bit 1
    // removes "BT", so 0x3 is a single core without Bluetooth.
    EXPECT_EQ(esp->get_chip_features(), GetParam().features);
}

// One case for each coding scheme value: 0 is None, 1 is 3/4, 2 is Repeat and 3 is Invalid. In the
// last case 0xFFFFE0FF has every bit set except 8-12, so a mask that is too wide would report a
// calibration.
INSTANTIATE_TEST_SUITE_P(
    Efuses, Esp32Features,
    ::testing::Values(
        FeatureCase{"Plain", 0, 0, 0, {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
        FeatureCase{"NoBtSingleCore", 0x3, 0, 1, {"WiFi", "Single Core", "Coding Scheme 3/4"}},
        FeatureCase{"Bit12Alone", 1u << 12, 0, 0, {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
        FeatureCase{"Rated160", 3u << 12, 0, 0, {"WiFi", "BT", "Dual Core", "160MHz", "Coding Scheme None"}},
        FeatureCase{"Rated240", 1u << 13, 0, 0, {"WiFi", "BT", "Dual Core", "240MHz", "Coding Scheme None"}},
        FeatureCase{
            "Pkg2", pkgBits(2), 0, 0, {"WiFi", "BT", "Dual Core", "Embedded Flash", "Coding Scheme None"}},
        FeatureCase{"Pkg6",
                    pkgBits(6),
                    0,
                    2,
                    {"WiFi", "BT", "Dual Core", "Embedded Flash", "Embedded PSRAM",
                     "Coding Scheme Repeat (UNSUPPORTED)"}},
        FeatureCase{"VrefAndBlk3",
                    1u << 14,
                    0x1000,
                    3,
                    {"WiFi", "BT", "Dual Core", "VRef calibration in efuse", "BLK3 partially reserved",
                     "Coding Scheme Invalid"}},
        // Bits of word 4 outside 8-12 mean nothing here.
        FeatureCase{"Word4OtherBits", 0, 0xFFFFE0FF, 0, {"WiFi", "BT", "Dual Core", "Coding Scheme None"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Esp32Test, MacFromEfuseWords2Then1) {
    // The low half of word 2 gives the first two bytes and word 1 the other four, each with the
    // highest byte first. The bytes all differ, so a swap of words or bytes would show.
    regs[efuseAddr(2)] = 0x0000A1B2;
    regs[efuseAddr(1)] = 0xC3D4E5F6;
    auto esp = make<ESP32ROM>();
    EXPECT_EQ(spaced_hex(esp->read_mac()), "a1 b2 c3 d4 e5 f6");
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{efuseAddr(2), efuseAddr(1)}));
}

struct VddsdioCase {
    const char* voltage;
    uint32_t written;
    // The voltage as printed, in upper case whatever the case of the argument: "1.9v" is shown as
    // "1.9V" and "off" as "OFF".
    const char* shown;
};

class Esp32Vddsdio : public Esp32Test, public ::testing::WithParamInterface<VddsdioCase> {};

TEST_P(Esp32Vddsdio, WritesTheRegulatorWord) {
    auto esp = make<ESP32ROM>();
    esp->override_vddsdio(GetParam().voltage);
    auto writes = requestsWith(ESPLoader::ESP_WRITE_REG);
    // A single write and no read before it: the whole register is replaced, as the full mask
    // 0xFFFFFFFF shows. The last word is a delay of 0.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], words({0x3FF48074, GetParam().written, 0xFFFFFFFF, 0}));
    EXPECT_EQ(console, std::string("VDDSDIO regulator set to ") + GetParam().shown + "\n");
}

// The three words share 0x00600000 and differ only in their top seven bits; "off" leaves all seven
// clear.
INSTANTIATE_TEST_SUITE_P(Voltages, Esp32Vddsdio,
                         ::testing::Values(VddsdioCase{"1.8V", 0x80600000, "1.8V"},
                                           VddsdioCase{"1.9v", 0xFE600000, "1.9V"},
                                           VddsdioCase{"off", 0x00600000, "OFF"}));

TEST_F(Esp32Test, VddsdioRefusesOtherVoltagesWithoutWriting) {
    auto esp = make<ESP32ROM>();
    // The argument is checked before anything is sent, so a wrong voltage cannot change the supply
    // of the flash.
    EXPECT_THROW_MSG(esp->override_vddsdio("2.0V"), FatalError,
                     "The only accepted VDDSDIO overrides are '1.8V', '1.9V' and 'OFF'");
    EXPECT_TRUE(port->packets.empty());
}

TEST_F(Esp32Test, EncryptionQuestions) {
    auto esp = make<ESP32ROM>();
    // Key block 1 read-protected: true without reading the key words.
    regs[efuseAddr(0)] = 1u << 16;
    EXPECT_TRUE(esp->is_flash_encryption_key_valid());
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{efuseAddr(0)}));

    // Otherwise the first non-zero key word answers.
    port->packets.clear();
    regs[efuseAddr(0)] = 0;
    // The key block starts at word 14. Words 14 and 15 read as zero and word 16 does not, so the
    // search stops there and word 17 is not requested.
    regs[efuseAddr(16)] = 0x10;
    EXPECT_TRUE(esp->is_flash_encryption_key_valid());
    EXPECT_EQ(readAddresses(),
              (std::vector<uint32_t>{efuseAddr(0), efuseAddr(14), efuseAddr(15), efuseAddr(16)}));
    // Now every word of the block is zero and the block can be read, so no key has been written.
    regs[efuseAddr(16)] = 0;
    EXPECT_FALSE(esp->is_flash_encryption_key_valid());

    // The configuration is the top four bits of word 5: 0xA0000000 gives 0xA.
    regs[efuseAddr(5)] = 0xA0000000;
    EXPECT_EQ(esp->get_flash_crypt_config(), 0xAu);
    // With bit 19 of word 0 set, the result is 0xF whatever word 5 holds; word 5 still contains
    // 0xA0000000 here.
    regs[efuseAddr(0)] = 1u << 19;
    EXPECT_EQ(esp->get_flash_crypt_config(), 0xFu);

    // Only bit 7 of word 6 counts: 0x7F sets all the bits below it and the answer is still false.
    regs[efuseAddr(6)] = 0x7F;
    EXPECT_FALSE(esp->get_encrypted_download_disabled());
    regs[efuseAddr(6)] = 0x80;
    EXPECT_TRUE(esp->get_encrypted_download_disabled());
}

TEST_F(Esp32Test, SlowReadInBlocksOf64WithProgress) {
    Bytes flash(4096, '\0');
    // The step 13 is odd, so 256 consecutive bytes hold each value once. A block that is lost,
    // repeated or put in the wrong place within them changes the result.
    for (std::size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<char>(i * 13 + 1);
    special[ESPLoader::ESP_READ_FLASH_SLOW] = [&](const Bytes& req) {
        // The request has an 8-byte header in front of its data, which is the address followed by
        // the length.
        uint32_t addr = readWord(req.substr(8), 0), len = readWord(req.substr(8), 4);
        port->queuePacket(response(ESPLoader::ESP_READ_FLASH_SLOW, 0, flash.substr(addr, len) + okStatus()));
    };
    auto esp = make<ESP32ROM>();
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    auto record = [&](uint32_t done, uint32_t total) { progress.emplace_back(done, total); };

    EXPECT_EQ(esp->read_flash_slow(0x100, 100, record), flash.substr(0x100, 100));
    // 100 bytes are split into 64 and the remaining 36, with the second address moved on by 64 to
    // 0x140. Progress is reported once, at the end, and not after the first block.
    EXPECT_EQ(requestsWith(ESPLoader::ESP_READ_FLASH_SLOW),
              (std::vector<Bytes>{words({0x100, 64}), words({0x140, 36})}));
    EXPECT_EQ(progress, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 100}}));

    port->packets.clear();
    progress.clear();
    EXPECT_EQ(esp->read_flash_slow(0, 2048, record), flash.substr(0, 2048));
    // 2048 / 64 = 32 requests, but progress comes only at multiples of 1024 bytes and at the end,
    // so the callback runs twice.
    EXPECT_EQ(countOf(ESPLoader::ESP_READ_FLASH_SLOW), 32);
    EXPECT_EQ(progress, (std::vector<std::pair<uint32_t, uint32_t>>{{1024, 2048}, {2048, 2048}}));
}

TEST_F(Esp32Test, SlowReadKeepsTheAskedBytesAndRefusesShortBlocks) {
    // 72 bytes for a block of 64: the extra eight must be cut off. The handler refers to this
    // variable, so the later assignment changes what it sends.
    Bytes answer = Bytes(64, 'a') + Bytes(8, 'b');
    special[ESPLoader::ESP_READ_FLASH_SLOW] = [&](const Bytes&) {
        port->queuePacket(response(ESPLoader::ESP_READ_FLASH_SLOW, 0, answer + okStatus()));
    };
    auto esp = make<ESP32ROM>();
    EXPECT_EQ(esp->read_flash_slow(0, 64), Bytes(64, 'a'));
    // Less than the block asked for is an error, not a short result. The first block of a 100-byte
    // read is 64 bytes, so the message speaks of 64 and not 100.
    answer = Bytes(10, 'c');
    EXPECT_THROW_MSG(esp->read_flash_slow(0, 100), FatalError,
                     "Expected 64 byte block, got 10 bytes. Serial errors?");
    statusBytes = 4;
    special[ESPLoader::ESP_READ_FLASH_SLOW] = [&](const Bytes&) {
        // No data, only four status bytes with a non-zero first one. The failure is reported with
        // all four bytes, ahead of any check of the block's length.
        port->queuePacket(response(ESPLoader::ESP_READ_FLASH_SLOW, 0, H("01 06 00 00")));
    };
    EXPECT_THROW_MSG(esp->read_flash_slow(0, 8), FatalError,
                     "Failed to read flash block (result was 01060000)");
}

TEST_F(Esp32Test, FourStatusBytesOnTheRomTwoOnTheStub) {
    auto rom = make<ESP32ROM>();
    // The result is the number of blocks: 0x1000 bytes in blocks of 0x400 make 4. For compressed
    // data the compressed size counts, so 0x100 bytes round up to 1 block.
    EXPECT_EQ(rom->flash_begin(0x1000, 0x1000), 4u);
    EXPECT_EQ(rom->flash_defl_begin(0x1000, 0x100, 0x1000), 1);
    // The ROM class now gets fewer status bytes than it needs and refuses the answer. The setting
    // stays at 2 for the stub below, which expects exactly that.
    statusBytes = 2;
    EXPECT_THROW_MSG(rom->flash_begin(0x1000, 0), FatalError,
                     "Failed to enter Flash download mode. Only got 2 byte status response.");

    ESP32StubLoader stub(*rom);
    // The stub uses blocks of 0x4000, so 0x8000 bytes make only 2.
    EXPECT_EQ(stub.flash_begin(0x8000, 0x1000), 2u);
    EXPECT_EQ(stub.flash_defl_begin(0x8000, 0x100, 0x1000), 1);
}

TEST_F(Esp32Test, ClassConstantsAndTables) {
    auto rom = make<ESP32ROM>();
    EXPECT_EQ(rom->CHIP_NAME(), "ESP32");
    EXPECT_EQ(rom->CHIP_DETECT_MAGIC_VALUE(), 0x00F01D83u);
    EXPECT_EQ(rom->STATUS_BYTES_LENGTH(), 4);
    EXPECT_EQ(rom->FLASH_WRITE_SIZE, 0x400u);
    EXPECT_EQ(rom->ESP_RAM_BLOCK, 0x1800u);
    EXPECT_EQ(rom->UART_CLKDIV_REG(), 0x3FF40014u);
    EXPECT_EQ(rom->BOOTLOADER_FLASH_OFFSET(), 0x1000u);
    // The size comes back unchanged, without rounding to sectors, and the offset 0x1000 plays no
    // part.
    EXPECT_EQ(rom->get_erase_size(0x1000, 0x1234), 0x1234u);
    std::vector<std::string> sizes;
    // Name and code are joined into one string, so a wrong code, a missing entry or a changed
    // order all show up in one comparison.
    for (const FlashSizeCode& s : rom->FLASH_SIZES())
        sizes.push_back(strformat("%s=%02x", s.name, s.code));
    // Codes 5-7 (32MB-128MB) are the ESP32 family's header codes too.
    EXPECT_EQ(sizes, (std::vector<std::string>{"1MB=00", "2MB=10", "4MB=20", "8MB=30", "16MB=40", "32MB=50",
                                               "64MB=60", "128MB=70"}));
    std::vector<std::string> regions;
    for (const MemoryRegion& r : rom->MEMORY_MAP())
        regions.push_back(strformat("%s %08x-%08x", r.name, r.start, r.end));
    // Checked first because the lines below index into the list. Entries are picked by position,
    // since a name can occur more than once: IROM is at both 7 and 13.
    ASSERT_EQ(regions.size(), 15u);
    EXPECT_EQ(regions[7], "IROM 40000000-40070000");
    EXPECT_EQ(regions[13], "IROM 400d0000-40400000");
    EXPECT_EQ(regions[6], "DIRAM_DRAM 3ffe0000-3ffffffc");
}

TEST_F(Esp32Test, ChipIdIsRefusedWithoutSending) {
    auto esp = make<ESP32ROM>();
    // The class refuses the call itself, so the chip is not asked and the message can name the
    // function and the chip.
    EXPECT_THROW_MSG(esp->chip_id(), NotSupportedError, "Function chip_id is not supported for ESP32.");
    EXPECT_TRUE(port->packets.empty());
}

TEST_F(Esp32Test, StubTakesOverTheConnection) {
    auto rom = make<ESP32ROM>(/*trace=*/true);
    // Set on the ROM object before the stub is made, because the stub takes over the flag when it
    // is constructed, as it does the trace setting and the port.
    rom->secure_download_mode = true;
    port->arrive("stale");
    ESP32StubLoader stub(*rom);
    EXPECT_TRUE(stub.IS_STUB());
    EXPECT_TRUE(stub.IS_ESP32_FAMILY());
    EXPECT_TRUE(stub.secure_download_mode);
    EXPECT_TRUE(stub.trace_enabled());
    // Both objects use the same port object; it is not opened a second time.
    EXPECT_EQ(stub.shared_port(), rom->shared_port());
    EXPECT_EQ(stub.STATUS_BYTES_LENGTH(), 2);
    // The flash block grows from 0x400 to 0x4000 with the stub, while the RAM block stays at the
    // ROM loader's 0x1800.
    EXPECT_EQ(stub.FLASH_WRITE_SIZE, 0x4000u);
    EXPECT_EQ(stub.ESP_RAM_BLOCK, 0x1800u);
    // Making the stub drops input left from the ROM session, so the stale bytes cannot be read as
    // part of the stub's first answer. Nothing is sent while doing so.
    EXPECT_EQ(port->pendingIncoming(), 0u);
    EXPECT_TRUE(port->packets.empty());
}

} // namespace
