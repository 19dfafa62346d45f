// The ESP8266 family classes: constants, efuse decoding, MAC address, chip
// ID, the ROM loader's erase size, and the stub loader.
#include "ScriptedRom.h"
#include "romlink/chips/ESP8266.h"

using namespace romlink;
using namespace romtest;

namespace {

// Four consecutive 32-bit words, 4 bytes apart, that the tests fill through the scripted register
// map. OTP0 holds the lowest bits: bit n of the joined value lies in word n / 32 at bit n % 32.
constexpr uint32_t OTP0 = 0x3FF00050, OTP1 = 0x3FF00054, OTP2 = 0x3FF00058, OTP3 = 0x3FF0005C;

class Esp8266Test : public ScriptedRomTest {
protected:
    // Rebuilds the register reads from the recorded requests, taking the first data word of each
    // ESP_READ_REG as its address. The result keeps sending order and repeats, so comparing it
    // with a list also catches an extra or a reordered read.
    std::vector<uint32_t> readAddresses() const {
        std::vector<uint32_t> out;
        for (const Bytes& data : requestsWith(ESPLoader::ESP_READ_REG))
            out.push_back(readWord(data, 0));
        return out;
    }
};

struct DescriptionCase {
    const char* name;
    uint32_t w0, w2;
    const char* description;
    std::vector<std::string> features;
};

class Esp8266Description : public Esp8266Test, public ::testing::WithParamInterface<DescriptionCase> {};

// Bit 4 of word 0 or bit 80 marks the ESP8285. Bit 80 is bit 16 of OTP2, since 80 - 64 = 16, hence
// 0x00010000 in w2. Either bit alone is enough, and the same choice adds "Embedded Flash" to the
// features.
TEST_P(Esp8266Description, FromTheEfuseBits) {
    regs[OTP0] = GetParam().w0;
    regs[OTP1] = 0xFFFFFFFF; // no bit of the other words counts
    regs[OTP2] = GetParam().w2;
    regs[OTP3] = 0xFFFFFFFF;
    auto esp = make<ESP8266ROM>();
    EXPECT_EQ(esp->get_chip_description(), GetParam().description);
    EXPECT_EQ(esp->get_chip_features(), GetParam().features);
}

// "Neither" is the strict case: 0xFFFFFFEF and 0xFFFEFFFF clear just the two deciding bits and set
// all the rest, so a decoder that looks at a wrong bit reports an ESP8285 and fails.
INSTANTIATE_TEST_SUITE_P(
    Efuses, Esp8266Description,
    ::testing::Values(DescriptionCase{"Bit4", 0x00000010, 0, "ESP8285", {"WiFi", "Embedded Flash"}},
                      DescriptionCase{"Bit80", 0, 0x00010000, "ESP8285", {"WiFi", "Embedded Flash"}},
                      DescriptionCase{"Neither", 0xFFFFFFEF, 0xFFFEFFFF, "ESP8266EX", {"WiFi"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The four values differ, so a swapped pair shows up in the result. The low half is OTP1 above
// OTP0 (3 and 4), the high half OTP3 above OTP2. The top bit set in OTP3 must survive the widening
// to 64 bits.
TEST_F(Esp8266Test, EfusesAreReadHighWordFirstAndJoined) {
    regs[OTP0] = 0x00000004;
    regs[OTP1] = 0x00000003;
    regs[OTP2] = 0x00000002;
    regs[OTP3] = 0x80000001;
    auto esp = make<ESP8266ROM>();
    Efuse128 efuses = esp->get_efuses();
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{OTP3, OTP2, OTP1, OTP0}));
    EXPECT_EQ(efuses.low, 0x0000000300000004ull);
    EXPECT_EQ(efuses.high, 0x8000000100000002ull);
}

// The low 24 bits of word 1 move up by 8 and the top byte of word 0 fills the gap: 0xABCDEF << 8 |
// 0xEF gives 0xABCDEFEF. Two reads suffice, and the address check holds the method to them, low
// word first.
TEST_F(Esp8266Test, ChipIdJoinsTopByteOfWord0AndLow24BitsOfWord1) {
    regs[OTP0] = 0xEF000000;
    regs[OTP1] = 0x00ABCDEF;
    auto esp = make<ESP8266ROM>();
    EXPECT_EQ(esp->chip_id(), 0xABCDEFEFu);
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{OTP0, OTP1}));
}

struct MacCase {
    const char* name;
    uint32_t w0, w1, w3;
    Bytes mac; // empty: "Unknown OUI"
};

class Esp8266Mac : public Esp8266Test, public ::testing::WithParamInterface<MacCase> {};

// The last three MAC bytes are bits 15-8 and 7-0 of word 1, then the top byte of word 0:
// 0x0001ABCD and 0xEF000000 give ab cd ef. The first three come from word 3 if an OUI is
// programmed there, otherwise from a choice made by bits 23-16 of word 1, where 0 and 1 are known
// and 2 is refused.
TEST_P(Esp8266Mac, FromTheOtpWords) {
    regs[OTP0] = GetParam().w0;
    regs[OTP1] = GetParam().w1;
    regs[OTP3] = GetParam().w3;
    auto esp = make<ESP8266ROM>();
    if (GetParam().mac.empty()) {
        EXPECT_THROW_MSG(esp->read_mac(), FatalError, "Unknown OUI");
    } else {
        EXPECT_EQ(spaced_hex(esp->read_mac()), spaced_hex(GetParam().mac));
    }
    // The same three reads are expected in the failing case too, so the OUI is judged after all
    // words are in. OTP2 plays no part in the address.
    EXPECT_EQ(readAddresses(), (std::vector<uint32_t>{OTP0, OTP1, OTP3}));
}

INSTANTIATE_TEST_SUITE_P(Otp, Esp8266Mac,
                         ::testing::Values(MacCase{"Oui1", 0xEF000000, 0x0001ABCD, 0, H("ac d0 74 ab cd ef")},
                                           MacCase{"Oui0", 0xEF000000, 0x0000ABCD, 0, H("18 fe 34 ab cd ef")},
                                           MacCase{"UnknownOui", 0xEF000000, 0x0002ABCD, 0, Bytes()},
                                           // A programmed OUI wins whatever word 1 holds.
                                           MacCase{"OtpOui", 0xEF000000, 0x0002ABCD, 0x00123456,
                                                   H("12 34 56 ab cd ef")},
                                           MacCase{"OtpOuiHighByteIgnored", 0x11000000, 0x00FF2233,
                                                   0xFF123456, H("12 34 56 22 33 11")}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EraseCase {
    uint32_t offset, size, erase_size;
};

class Esp8266RomEraseSize : public Esp8266Test, public ::testing::WithParamInterface<EraseCase> {};

// The ROM size counts 4 KiB sectors against those left before the next 64 KiB boundary (head, at
// most the count itself). Below twice the head it is half the count, rounded up; otherwise the
// count minus the head. For 0x40000 at 0x1000: 64 sectors, head 15, so 49 sectors or 0x31000. For
// 0x3000 at 0xE000: 3 sectors, head 2, so 2 sectors. The stub needs no correction and returns the
// size as given.
TEST_P(Esp8266RomEraseSize, WorkedValues) {
    auto rom = make<ESP8266ROM>();
    EXPECT_EQ(rom->get_erase_size(GetParam().offset, GetParam().size), GetParam().erase_size);
    ESP8266StubLoader stub(*rom);
    EXPECT_EQ(stub.get_erase_size(GetParam().offset, GetParam().size), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, Esp8266RomEraseSize,
    ::testing::Values(EraseCase{0x0, 0x0, 0x0}, EraseCase{0x0, 0x1, 0x1000}, EraseCase{0x0, 0x2000, 0x1000},
                      EraseCase{0x0, 0x4000, 0x2000}, EraseCase{0x0, 0x10000, 0x8000},
                      EraseCase{0x0, 0x20000, 0x10000}, EraseCase{0x0, 0x100000, 0xF0000},
                      EraseCase{0x1000, 0x2000, 0x1000}, EraseCase{0xE000, 0x3000, 0x2000},
                      EraseCase{0x1000, 0xF000, 0x8000}, EraseCase{0x1000, 0x40000, 0x31000},
                      EraseCase{0x10000, 0x80000, 0x70000}),
    [](const auto& info) { return strformat("At%xSize%x", info.param.offset, info.param.size); });

// Even "nonsense" gets the not-implemented error, so the refusal comes before any look at the
// voltage. The loop runs through base pointers to cover both the ROM and the stub.
TEST_F(Esp8266Test, VddsdioOverrideIsRefusedWithoutSending) {
    auto rom = make<ESP8266ROM>();
    ESP8266StubLoader stub(*rom);
    port->packets.clear();
    for (ESPLoader* esp : std::initializer_list<ESPLoader*>{rom.get(), &stub})
        for (const char* voltage : {"1.8V", "OFF", "nonsense"})
            EXPECT_THROW_MSG(esp->override_vddsdio(voltage), NotImplementedInROMError,
                             "Overriding VDDSDIO setting only applies to ESP32");
    EXPECT_TRUE(port->packets.empty());
}

// One packet for two calls: the attach goes out as a FLASH_BEGIN with erase size, block count and
// offset all zero, and setting the parameters sends nothing. The attach argument 1 does not appear
// in the request.
TEST_F(Esp8266Test, RomAttachesFlashWithAnEmptyBeginAndTakesNoParameters) {
    auto rom = make<ESP8266ROM>();
    rom->flash_spi_attach(1);
    rom->flash_set_parameters(4194304);
    ASSERT_EQ(port->packets.size(), 1u);
    EXPECT_EQ(requestOp(0), 0x02 /* FLASH_BEGIN */);
    EXPECT_EQ(requestData(0), words({0, 0, 0x400, 0}));
}

TEST_F(Esp8266Test, Constants) {
    auto rom = make<ESP8266ROM>();
    EXPECT_EQ(rom->CHIP_NAME(), "ESP8266");
    EXPECT_FALSE(rom->IS_STUB());
    EXPECT_EQ(rom->CHIP_DETECT_MAGIC_VALUE(), 0xFFF0C101u);
    EXPECT_EQ(rom->STATUS_BYTES_LENGTH(), 2);
    EXPECT_EQ(rom->FLASH_WRITE_SIZE, 0x400u);
    EXPECT_EQ(rom->ESP_RAM_BLOCK, 0x1800u);
    EXPECT_EQ(rom->UART_CLKDIV_REG(), 0x60000014u);
    EXPECT_EQ(rom->XTAL_CLK_DIVIDER(), 2);
    EXPECT_EQ(rom->SPI_REG_BASE() + rom->SPI_W0_OFFS(), 0x60000240u);
    // The length registers are optional values, and this chip has none. Code that runs SPI
    // commands must test for that before using the offsets.
    EXPECT_FALSE(rom->SPI_MOSI_DLEN_OFFS().has_value());
    EXPECT_FALSE(rom->SPI_MISO_DLEN_OFFS().has_value());
}

// The comparison uses a vector of pairs, so the order of the table counts as well as its codes.
// Sorting by code would break it: 256KB has 0x10 while the larger 512KB has 0x00.
TEST_F(Esp8266Test, FlashSizesInListingOrder) {
    auto rom = make<ESP8266ROM>();
    std::vector<std::pair<std::string, int>> sizes;
    for (const FlashSizeCode& s : rom->FLASH_SIZES())
        sizes.emplace_back(s.name, s.code);
    // Smallest first; there is no code 0x70.
    EXPECT_EQ(sizes, (std::vector<std::pair<std::string, int>>{{"256KB", 0x10},
                                                               {"512KB", 0x00},
                                                               {"1MB", 0x20},
                                                               {"2MB", 0x30},
                                                               {"2MB-c1", 0x50},
                                                               {"4MB", 0x40},
                                                               {"4MB-c1", 0x60},
                                                               {"8MB", 0x80},
                                                               {"16MB", 0x90}}));
}

TEST_F(Esp8266Test, MemoryMapInOrder) {
    auto rom = make<ESP8266ROM>();
    std::vector<std::string> rows;
    for (const MemoryRegion& r : rom->MEMORY_MAP())
        rows.push_back(strformat("%s %08x-%08x", r.name, r.start, r.end));
    EXPECT_EQ(rows, (std::vector<std::string>{"DPORT 3ff00000-3ff00010", "DRAM 3ffe8000-40000000",
                                              "IRAM 40100000-40108000", "IROM 40200000-40300000"}));
}

// Building the stub carries over the ROM object's state and the port itself, and drops unread
// input once. Baud rate and write time-out must stay as they are, because the link is already
// running.
TEST_F(Esp8266Test, StubTakesOverTheConnectionWithoutReconfiguringThePort) {
    auto rom = make<ESP8266ROM>(/*trace=*/true);
    rom->secure_download_mode = true;
    port->arrive("stale bytes");
    // The snapshots are taken after the ROM loader exists, so the comparisons below measure the
    // stub's constructor alone.
    const auto bauds_before = port->baudsSet;
    const double write_timeout_before = port->writeTimeoutValue;
    const int input_resets_before = port->inputResets;

    ESP8266StubLoader stub(*rom);
    EXPECT_TRUE(stub.IS_STUB());
    EXPECT_TRUE(stub.secure_download_mode);
    EXPECT_TRUE(stub.trace_enabled());
    EXPECT_EQ(stub.shared_port(), rom->shared_port());
    EXPECT_EQ(stub.FLASH_WRITE_SIZE, 0x4000u);
    EXPECT_EQ(stub.STATUS_BYTES_LENGTH(), 2);
    EXPECT_EQ(stub.CHIP_NAME(), "ESP8266");
    EXPECT_EQ(port->inputResets, input_resets_before + 1);
    EXPECT_EQ(port->pendingIncoming(), 0u);
    EXPECT_EQ(port->baudsSet, bauds_before);
    EXPECT_EQ(port->writeTimeoutValue, write_timeout_before);
    EXPECT_TRUE(port->packets.empty());
}

TEST_F(Esp8266Test, RunStubReturnsTheEsp8266StubLoader) {
    auto image = std::make_shared<StubImage>();
    image->text = Bytes(100, 't');
    image->text_start = 0x4010E000;
    image->entry = 0x4010E004;
    stubs["ESP8266"] = image;
    // The reply to ESP_MEM_END must be queued before the greeting: run_stub first completes the
    // command, then expects "OHAI" from the started stub. Without this handler there would be no
    // greeting to read.
    special[ESPLoader::ESP_MEM_END] = [this](const Bytes&) {
        port->queuePacket(response(ESPLoader::ESP_MEM_END, 0, okStatus()));
        port->queuePacket("OHAI");
    };
    auto rom = make<ESP8266ROM>();
    LoaderPtr stub = rom->run_stub();
    // The pointer returned has the base loader type, so the cast is what proves the chip's own
    // stub class was built. It is an ASSERT because the next line dereferences the pointer.
    ASSERT_NE(dynamic_cast<ESP8266StubLoader*>(stub.get()), nullptr);
    EXPECT_EQ(stub->FLASH_WRITE_SIZE, 0x4000u);
}

} // namespace
