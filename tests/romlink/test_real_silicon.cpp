// The build's own stub images on the virtual board's model of the chip: the
// uploaded machine code runs on the modelled core, against the mask ROM's
// functions, the memory map with its bus faults, the ROM's live receive
// interrupt and buffer, and the watchdogs. Each case is a behaviour of the
// real chip that a careless stub or host would trip over.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <optional>
#include <vector>

#include "romlink/ESPLoader.h"
#include "romlink/chips/ESP32C3.h"
#include "testing/virtualchip/VirtualChip.h"

using namespace romlink;

namespace {

// A board on a link without modem lines (a raw TCP bridge, some adapters):
// the host can neither reset it into its loader nor start its firmware.
class NoModemLines : public SerialPort {
public:
    explicit NoModemLines(SerialPortPtr inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    std::size_t inWaiting() override { return inner_->inWaiting(); }
    Bytes read(std::size_t n) override { return inner_->read(n); }
    void write(const Bytes& data) override { inner_->write(data); }
    void flush() override { inner_->flush(); }
    void resetInputBuffer() override { inner_->resetInputBuffer(); }
    void resetOutputBuffer() override { inner_->resetOutputBuffer(); }
    void setDTR(bool) override { throw LineControlUnsupported("no DTR line"); }
    void setRTS(bool) override { throw LineControlUnsupported("no RTS line"); }
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
    void setBaudRate(int baud) override { inner_->setBaudRate(baud); }
    int baudRate() const override { return inner_->baudRate(); }
    void setReadTimeout(double s) override { inner_->setReadTimeout(s); }
    double readTimeout() const override { return inner_->readTimeout(); }
    void setWriteTimeout(double s) override { inner_->setWriteTimeout(s); }

private:
    SerialPortPtr inner_;
};

Bytes randomImage(std::size_t size, uint32_t seed) {
    Bytes out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return out;
}

Bytes deflate(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

std::string md5(const Bytes& data) {
    return QCryptographicHash::hash(QByteArray(data.data(), static_cast<int>(data.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

struct Board {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::string console;
    std::unique_ptr<vchip::VirtualChip> chip;

    explicit Board(vchip::Config config) {
        config.bootMode = vchip::Mode::Rom;
        chip = std::make_unique<vchip::VirtualChip>(config, clock);
    }
    LinkContext context() {
        LinkContext ctx;
        ctx.clock = clock;
        ctx.console = [this](const std::string& text) { console += text; };
        return ctx; // the build's own stub images
    }
    LoaderPtr connect(SerialPortPtr port = nullptr, int baud = ESPLoader::ESP_ROM_BAUD) {
        return ESPLoader::detect_chip(port ? port : chip->hostPort(), baud, "default_reset", false,
                                      ESPLoader::DEFAULT_CONNECT_ATTEMPTS, context());
    }
    // Our stub running, at the job's faster rate.
    LoaderPtr stub(SerialPortPtr port = nullptr, int baud = ESPLoader::ESP_ROM_BAUD) {
        LoaderPtr rom = connect(std::move(port), baud);
        LoaderPtr esp = rom->run_stub();
        EXPECT_TRUE(esp->IS_STUB());
        esp->change_baud(460800);
        return esp;
    }
    std::string why() const { return chip->haltReason(); }
};

void writeCompressed(ESPLoader& esp, const Bytes& image, uint32_t address) {
    const Bytes packed = deflate(image);
    const uint32_t blocks = esp.flash_defl_begin(static_cast<uint32_t>(image.size()),
                                                 static_cast<uint32_t>(packed.size()), address);
    for (uint32_t seq = 0; seq < blocks; ++seq)
        esp.flash_defl_block(packed.substr(std::size_t(seq) * esp.FLASH_WRITE_SIZE, esp.FLASH_WRITE_SIZE),
                             seq, 10.0);
}

struct WriteCase {
    const char* name;
    vchip::Config config;
    uint32_t imageSize;
    int connectBaud = ESPLoader::ESP_ROM_BAUD;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

vchip::Config autoBaud(vchip::Config c) {
    c.romAutoBaud = true;
    return c;
}

class ShippedStubOnTheChip : public ::testing::TestWithParam<WriteCase> {};

// Through our stub, byte for byte, checked by the stub's own digest. Each
// case trips a fault of a careless stub: the ROM's receive interrupt left
// live (it takes the bytes; on the ESP8266 its buffer under the stack),
// code a byte longer than whole words (the IRAM takes words only), a
// watchdog left running through a write of many seconds, a baud divisor
// worked out from 115200 when the host talks at another rate.
TEST_P(ShippedStubOnTheChip, WritesThroughOurStubAndVerifies) {
    const WriteCase& c = GetParam();
    Board board(c.config);
    LoaderPtr esp = board.stub(nullptr, c.connectBaud);
    ASSERT_NE(board.chip->mode(), vchip::Mode::Halted) << board.why();
    const Bytes image = randomImage(c.imageSize, 7);
    writeCompressed(*esp, image, 0x10000);
    EXPECT_EQ(esp->flash_md5sum(0x10000, c.imageSize), md5(image));
    EXPECT_EQ(board.chip->flash(0x10000, c.imageSize), image);
    EXPECT_TRUE(board.chip->restarts().empty()) << board.chip->restarts().front();
    EXPECT_EQ(board.chip->mode(), vchip::Mode::Stub) << board.why();
}

INSTANTIATE_TEST_SUITE_P(Chips, ShippedStubOnTheChip,
                         ::testing::Values(WriteCase{"Esp8266", vchip::Config::esp8266(), 200000},
                                           WriteCase{"Esp32c3", vchip::Config::esp32c3(), 200000},
                                           // about 25 s of line time: past every watchdog's period
                                           WriteCase{"Esp8266Long", vchip::Config::esp8266(), 1200000},
                                           WriteCase{"Esp32c3Long", vchip::Config::esp32c3(), 1200000},
                                           WriteCase{"Esp8266ConnectedAt230400",
                                                     autoBaud(vchip::Config::esp8266()), 60000, 230400},
                                           WriteCase{"Esp32c3ConnectedAt230400",
                                                     autoBaud(vchip::Config::esp32c3()), 60000, 230400}),
                         [](const auto& info) { return std::string(info.param.name); });

// The flash ID through the SPI controller user commands go through (on the
// C3 at 0x60002000, W0 at +0x58), from the ROM loader and from our stub; an
// address the chip does not map would be a bus fault that silences it.
TEST(ShippedStubOnTheChip, Esp32c3FlashIdAtTheProductionRegisters) {
    Board board(vchip::Config::esp32c3());
    LoaderPtr rom = board.connect();
    rom->flash_spi_attach(0); // a ROM loader drives the flash only once attached
    EXPECT_EQ(rom->flash_id() & 0xFFFFFF, 0x1640EFu) << board.why();
    LoaderPtr esp = rom->run_stub();
    EXPECT_EQ(esp->flash_id() & 0xFFFFFF, 0x1640EFu) << board.why();
    EXPECT_EQ(board.chip->mode(), vchip::Mode::Stub) << board.why();
}

// A whole-chip erase of 16 MiB at a common datasheet's erase times: by 64 KiB
// blocks it takes about 40 s, sector by sector three minutes; the host waits
// as long as the size needs.
TEST(ShippedStubOnTheChip, Esp8266EraseOfA16MiBFlash) {
    vchip::Config config = vchip::Config::esp8266();
    config.flashSize = 16u << 20;
    config.timing = vchip::Timing::datasheet();
    Board board(config);
    board.chip->storeFlash(0xF00000, Bytes(0x1000, '\x5a'));
    LoaderPtr esp = board.stub();
    const double start = board.clock->now();
    esp->erase_flash();
    EXPECT_LT(board.clock->now() - start, 60.0);
    EXPECT_EQ(board.chip->flash(0xF00000, 0x1000), Bytes(0x1000, '\xff'));
    EXPECT_TRUE(board.chip->restarts().empty()) << board.chip->restarts().front();
}

struct ProgramCase {
    const char* name;
    std::vector<uint32_t> code; // RV32 instructions, run from 0x40390000 on an ESP32-C3
    vchip::Mode after;          // once 4 s have passed
    std::string why;            // in the halt reason or the restart
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ChipModel : public ::testing::TestWithParam<ProgramCase> {};

// What the chip does to a program that breaks its rules, shown with a few
// instructions each: a bus fault and an unknown ROM call silence it for good;
// a program that never turns the watchdogs off is reset into the loader.
TEST_P(ChipModel, StopsOrResetsAProgramThatBreaksTheChipsRules) {
    const ProgramCase& c = GetParam();
    Board board(vchip::Config::esp32c3());
    LoaderPtr rom = board.connect();
    Bytes code;
    for (uint32_t insn : c.code)
        for (int i = 0; i < 4; ++i)
            code.push_back(static_cast<char>(insn >> (8 * i)));
    const uint32_t at = 0x40390000;
    rom->mem_begin(static_cast<uint32_t>(code.size()), 1, 0x1800, at);
    rom->mem_block(code, 0);
    rom->mem_finish(at);
    board.clock->advance(4.0);
    EXPECT_EQ(board.chip->mode(), c.after) << board.why();
    std::string what = board.why();
    for (const std::string& restart : board.chip->restarts())
        what += " " + restart;
    EXPECT_NE(what.find(c.why), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ChipModel,
    ::testing::Values(
        // j .
        ProgramCase{"SpinsPastTheWatchdog", {0x0000006F}, vchip::Mode::Rom, "watchdog reset the chip"},
        // lui a0, 0x3F402; lw a1, 0x18(a0): the SPI registers of a pre-production S2
        ProgramCase{"ReadsWhereNothingIsMapped",
                    {0x3F402537, 0x01852583, 0x0000006F},
                    vchip::Mode::Halted,
                    "bus fault at 0x3f402018"},
        // lui t0, 0x40000; jalr ra, 0x7F0(t0): no ROM function there
        ProgramCase{"CallsAnUnknownRomAddress",
                    {0x400002B7, 0x7F0280E7, 0x0000006F},
                    vchip::Mode::Halted,
                    "called the mask ROM at 0x400007f0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    bool modemLines;
    vchip::SoftwareReset softwareReset;
    vchip::Mode expected;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndOfAWrite : public ::testing::TestWithParam<EndCase> {};

// After the last write the stub restarts by a software reset (a jump to the
// reset vector would land in the loader every time). Whether that runs the
// firmware depends on the latched straps; an RTS pulse always does, so the
// host sends one where the port has the line, and says to press RESET where
// it has not.
TEST_P(EndOfAWrite, Esp8266RunsItsFirmwareWhereAResetCanStartIt) {
    const EndCase& c = GetParam();
    vchip::Config config = vchip::Config::esp8266();
    config.softwareReset = c.softwareReset;
    Board board(config);
    SerialPortPtr port = board.chip->hostPort();
    if (!c.modemLines)
        port = std::make_shared<NoModemLines>(port);
    LoaderPtr esp = board.stub(port);
    writeCompressed(*esp, randomImage(40000, 3), 0);
    esp->flash_finish(true);
    const bool reset = esp->reset_to_firmware();
    EXPECT_EQ(reset, c.modemLines);
    board.clock->advance(0.2);
    EXPECT_EQ(board.chip->mode(), c.expected) << board.why();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, EndOfAWrite,
    ::testing::Values(
        EndCase{"ModemLinesStrapsKept", true, vchip::SoftwareReset::KeepsStraps, vchip::Mode::Firmware},
        EndCase{"ModemLinesStrapsResampled", true, vchip::SoftwareReset::BootsFirmware,
                vchip::Mode::Firmware},
        EndCase{"NoLinesStrapsKept", false, vchip::SoftwareReset::KeepsStraps, vchip::Mode::Rom},
        EndCase{"NoLinesStrapsResampled", false, vchip::SoftwareReset::BootsFirmware, vchip::Mode::Firmware}),
    [](const auto& info) { return std::string(info.param.name); });

struct DetectCase {
    const char* name;
    std::optional<uint32_t> chipId;
    std::string expected; // chip name, or the start of the error
};

void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

class LaterRomRevision : public ::testing::TestWithParam<DetectCase> {};

// A later ROM revision may show another word at 0x40001000. Where its
// security information carries the chip ID the family is still found (and
// the word reported); where not, the error names the word.
TEST_P(LaterRomRevision, IsDetectedByItsChipIdOrNamedInTheError) {
    const DetectCase& c = GetParam();
    vchip::Config config = vchip::Config::esp32c3();
    config.detectMagic = 0x1B31506F;
    config.securityInfoChipId = c.chipId;
    Board board(config);
    try {
        LoaderPtr esp = board.connect();
        EXPECT_EQ(esp->CHIP_NAME(), c.expected);
        EXPECT_NE(board.console.find("shows the unknown word 0x1b31506f at 0x40001000"), std::string::npos)
            << board.console;
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("please report the word 0x1b31506f"), std::string::npos)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Revisions, LaterRomRevision,
                         ::testing::Values(DetectCase{"WithChipId", 5u, "ESP32-C3"},
                                           DetectCase{"UnknownChipId", 77u, "Unexpected CHIP magic value"},
                                           DetectCase{"WithoutChipId", std::nullopt,
                                                      "Unexpected CHIP magic value"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
