// The link core against the virtual board, which implements the chip side on
// its own: registers, RAM download and stub start, baud change, and the
// link's reactions to a misbehaving board.
#include <gtest/gtest.h>

#include "LinkFixture.h"
#include "VirtualChip.h"
#include "romlink/chips/ESP8266.h"

using namespace romlink;
using namespace romtest;

namespace {

// A stand-in flasher stub for the virtual board: the board only checks that
// the entry lies inside what was uploaded. Text a byte over one RAM block.
StubImagePtr standInStub() {
    // The image is rebuilt on each call with the same bytes, so a test can call this again and
    // compare the result with what the board holds in RAM.
    auto img = std::make_shared<StubImage>();
    // 6148 is 6144 + 4: the upload needs a second block of one word, and the total stays a
    // multiple of four.
    img->text = Bytes(6148, '\0'); // past one RAM block, in whole words as the IRAM takes them
    for (std::size_t i = 0; i < img->text->size(); ++i)
        (*img->text)[i] = static_cast<char>(i * 7 + 3);
    img->text_start = 0x40100000;
    // The data part starts with the SLIP frame end and escape bytes, so it arrives intact only if
    // the framing escapes them. The explicit length of 12 counts those two bytes and the ten
    // characters after them.
    img->data = Bytes("\xC0\xDB data part", 12);
    img->data_start = 0x3FFE8000;
    // Four bytes into the text, so inside the uploaded range but different from its start.
    img->entry = 0x40100004;
    return img;
}

// Runs a loader against the virtual board. Board and loader share one manual clock, so time-outs
// pass without real waiting.
class VirtualBoard : public ::testing::Test {
protected:
    // Takes the configuration by value because it overrides the boot mode and the stub setting;
    // registers and chip family stay as the caller chose them.
    void boot(vchip::Config config = vchip::Config()) {
        config.bootMode = vchip::Mode::Rom;
        // The stand-in stub is no machine code: the board runs its host-built core for it.
        config.stubRuns = vchip::StubRuns::HostCore;
        chip = std::make_unique<vchip::VirtualChip>(config, clock);
    }

    LinkContext context() {
        LinkContext ctx;
        ctx.clock = clock;
        // The callback writes into this fixture through the captured pointer, so a loader made
        // with this context must not print after the fixture is gone.
        ctx.console = [this](const std::string& text) { console += text; };
        ctx.stubs = [](const std::string&) { return standInStub(); };
        return ctx;
    }

    // A synchronised ROM loader of the ESP8266 family.
    LoaderPtr rom() {
        // A test that needs its own configuration calls boot() first; otherwise the default board
        // is started here.
        if (!chip)
            boot();
        LoaderPtr loader = ESPLoader::detect_chip(chip->hostPort(), 115200, "default_reset", false,
                                                  ESPLoader::DEFAULT_CONNECT_ATTEMPTS, context());
        // Connecting may print lines of its own. Dropping them lets a test compare the console
        // with exactly what its own calls wrote.
        console.clear();
        return loader;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<vchip::VirtualChip> chip;
    std::string console;
};

TEST_F(VirtualBoard, RegisterWriteWithDelayGroupAndUpdate) {
    vchip::Config config;
    config.registers[0x60000100] = 0xAABBCCDD;
    boot(config);
    LoaderPtr loader = rom();
    EXPECT_EQ(loader->read_reg(0x60000100), 0xAABBCCDDu);
    // The last argument adds a second group of four words that carries the delay. The read below
    // shows that this extra group does not disturb the register written by the first.
    loader->write_reg(0x60000100, 0x11223344, 0xFFFFFFFF, 0, 50);
    EXPECT_EQ(loader->read_reg(0x60000100), 0x11223344u);
    // The mask 0x0000FF00 gives a shift of 8, so 0x99 becomes 0x9900. The old value without the
    // masked byte is 0x11220044, and both together make 0x11229944.
    EXPECT_EQ(loader->update_reg(0x60000100, 0x0000FF00, 0x99), 0x11229944u);
    EXPECT_EQ(loader->read_reg(0x60000100), 0x11229944u);
}

TEST_F(VirtualBoard, RunStubUploadsBothPartsAndReturnsTheStubLoader) {
    LoaderPtr loader = rom();
    LoaderPtr stub = loader->run_stub();
    EXPECT_TRUE(stub->IS_STUB());
    EXPECT_EQ(stub->CHIP_NAME(), "ESP8266");
    EXPECT_EQ(chip->mode(), vchip::Mode::Stub);
    StubImagePtr img = standInStub();
    EXPECT_EQ(chip->ram(img->text_start, uint32_t(img->text->size())), *img->text);
    EXPECT_EQ(chip->ram(img->data_start, uint32_t(img->data->size())), *img->data);
    // The text of 6148 bytes goes out as blocks of 6144 and 4, and the 12 data bytes fit in a
    // third.
    EXPECT_EQ(chip->commandCount(ESPLoader::ESP_MEM_DATA), 3)
        << "6145 bytes in two blocks, then the data part";
    EXPECT_EQ(console, "Uploading stub...\nRunning stub...\nStub running...\n");
}

TEST_F(VirtualBoard, StubRefusesRamDownloadOverItself) {
    LoaderPtr stub = rom()->run_stub();
    int before = chip->commandCount();
    // The resident text covers 0x40100000 up to 0x40101804, so a load of 0x100 bytes at 0x40100800
    // lies wholly inside it. The unchanged command count shows that the refusal comes before
    // anything is sent.
    EXPECT_THROW(stub->mem_begin(0x100, 1, 0x1800, 0x40100800), FatalError);
    EXPECT_EQ(chip->commandCount(), before);
}

TEST_F(VirtualBoard, ChangeBaudOnTheStubMovesBothEnds) {
    LoaderPtr stub = rom()->run_stub();
    console.clear();
    stub->change_baud(460800);
    ASSERT_TRUE(chip->lastChangeBaud());
    // The stub is told the new rate and the rate in use so far; the ROM of the ESP32 family gets 0
    // as the second word instead.
    EXPECT_EQ(*chip->lastChangeBaud(), std::make_pair(460800u, 115200u));
    EXPECT_EQ(chip->uartBaud(), 460800);
    EXPECT_EQ(stub->port().baudRate(), 460800);
    // A full request and answer after the switch shows that the two ends still understand each
    // other.
    EXPECT_EQ(stub->read_reg(stub->CHIP_DETECT_MAGIC_REG_ADDR()), 0xFFF0C101u);
    EXPECT_EQ(console, "Changing baud rate to 460800\nChanged.\n");
}

TEST_F(VirtualBoard, ChangeBaudOnTheEsp8266RomSendsNothing) {
    LoaderPtr loader = rom();
    int before = chip->commandCount();
    EXPECT_THROW_MSG(loader->change_baud(460800), NotImplementedInROMError,
                     "ESP8266 ROM does not support function change_baud.");
    EXPECT_EQ(chip->commandCount(), before);
}

TEST_F(VirtualBoard, Esp32FamilyRomChangesBaudWithZeroAndShowsFourStatusBytes) {
    boot(vchip::Config::esp32());
    // Built directly instead of through detect_chip, so the test fixes the loader class itself.
    TestOnlyEsp32FamilyRom loader(chip->hostPort(), 115200, false, context());
    loader.connect("default_reset", ESPLoader::DEFAULT_CONNECT_ATTEMPTS, true);
    loader.change_baud(230400);
    ASSERT_TRUE(chip->lastChangeBaud());
    EXPECT_EQ(*chip->lastChangeBaud(), std::make_pair(230400u, 0u));

    vchip::Faults faults;
    // Set only after connecting and changing the baud rate, so that the failure hits the register
    // write alone. The four status bytes in the message are 01 for failure, the error 06 and two
    // further bytes.
    faults.failOpcode = ESPLoader::ESP_WRITE_REG;
    faults.failError = 0x06;
    chip->setFaults(faults);
    EXPECT_THROW_MSG(loader.write_reg(0x3FF40000, 1), FatalError,
                     "Failed to write target memory (result was 01060000)");
}

struct GreetingCase {
    const char* name;
    Bytes greeting;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const GreetingCase& c) {
    return os << c.name;
}

class VirtualGreeting : public VirtualBoard, public ::testing::WithParamInterface<GreetingCase> {};

// The greeting fault is set after synchronising, so the ROM dialogue runs normally and the failure
// comes from run_stub.
TEST_P(VirtualGreeting, OnlyTheExactGreetingStartsTheStub) {
    LoaderPtr loader = rom();
    vchip::Faults faults;
    faults.greeting = GetParam().greeting;
    chip->setFaults(faults);
    EXPECT_THROW_MSG(loader->run_stub(), FatalError, GetParam().message);
}

// The whole packet must equal OHAI. A matching prefix is not enough: OHAI followed by a zero byte
// is refused and shown as b'OHAI\x00'. That case passes its length of 5 because a plain C string
// would end before the zero.
INSTANTIATE_TEST_SUITE_P(
    Greetings, VirtualGreeting,
    ::testing::Values(
        GreetingCase{"wrong", Bytes("NOPE"), "Failed to start stub. Unexpected response: b'NOPE'"},
        GreetingCase{"otherWord", Bytes("HELO"), "Failed to start stub. Unexpected response: b'HELO'"},
        GreetingCase{"paddedWithZero", Bytes("OHAI\0", 5),
                     "Failed to start stub. Unexpected response: b'OHAI\\x00'"},
        GreetingCase{"paddedWithAFrameEnd", Bytes("OHAI") + H("00 c0"),
                     "Failed to start stub. Unexpected response: b'OHAI\\x00\\xc0'"},
        GreetingCase{"short", Bytes("OHA"), "Failed to start stub. Unexpected response: b'OHA'"},
        GreetingCase{"empty", Bytes(), "Failed to start stub. Unexpected response: b''"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualBoard, EchoesAndStaleAnswersAreSkipped) {
    LoaderPtr loader = rom();
    vchip::Faults faults;
    faults.echoRequests = true;
    // With echoes and surplus answers in the stream, each command has to pick out its own answer,
    // or the value read here and the later upload steps would go wrong.
    faults.extraResponses = 3;
    chip->setFaults(faults);
    EXPECT_EQ(loader->read_reg(0x40001000), 0xFFF0C101u);
    LoaderPtr stub = loader->run_stub();
    EXPECT_TRUE(stub->IS_STUB());
}

TEST_F(VirtualBoard, GarbageBeforeAnAnswerIsInvalidDataAndTheLinkRecovers) {
    LoaderPtr loader = rom();
    vchip::Faults faults;
    faults.garbageBeforeResponse = Bytes("\x01\x02\x03", 3);
    chip->setFaults(faults);
    // The first garbage byte stands where a frame start is expected, so it is the one named in the
    // message.
    EXPECT_THROW_MSG(loader->read_reg(0x40001000), FatalError, "Invalid head of packet (0x01)");
    chip->setFaults(vchip::Faults());
    // The failed read must not leave anything behind that spoils the next exchange.
    EXPECT_EQ(loader->read_reg(0x40001000), 0xFFF0C101u);
}

TEST_F(VirtualBoard, SilentBoardTimesOutAndTheTimeoutIsRestored) {
    LoaderPtr loader = rom();
    vchip::Faults faults;
    faults.silent = true;
    chip->setFaults(faults);
    // Taken before the failing call as the reference: the time-out has to be put back on the
    // exception path too, or later reads would run with the wrong one.
    double base = loader->port().readTimeout();
    EXPECT_THROW_MSG(loader->read_reg(0x40001000), FatalError, "Timed out waiting for packet header");
    EXPECT_EQ(loader->port().readTimeout(), base);
}

} // namespace
