// Each ESP32-family board on the virtual board end to end through the link:
// detection, description, features and MAC from the board's efuse words,
// the stub upload into the family's RAM, compressed writes, digest and
// read-back, the ROM's own compressed write, and the ESP32-S2 over its own
// USB port with its smaller blocks.
#include <zlib.h>

#include "FamilyBoard.h"
#include "LinkFixture.h"
#include "romlink/chips/ESP32.h"
#include "romlink/chips/ESP32C3.h"
#include "romlink/chips/ESP32S2.h"
#include "romlink/chips/ESP32S3BETA2.h"

using namespace romlink;
using namespace romtest;

namespace {

Bytes compress(const Bytes& data) {
    // compressBound gives the largest size zlib can need for this input, so compress2 has room.
    // compress2 then overwrites size with the real length, and the resize cuts the unused tail.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Fills byte i with the low 8 bits of (i * 7) ^ (i >> 9). The first term repeats after 256 bytes,
// so the second changes it from one 512-byte stretch to the next: byte 0 is 0x00, while byte 0x200
// is 0x00 ^ 1 = 0x01. Data that lands a sector away therefore compares unequal. The fixed digests
// in the tests depend on this formula.
Bytes image(std::size_t n) {
    Bytes out(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7) ^ (i >> 9));
    return out;
}

// Writes data at offset the way the flash job does: compressed, in blocks of
// the connection's FLASH_WRITE_SIZE.
int writeCompressed(ESPLoader& esp, const Bytes& data, uint32_t offset) {
    const Bytes z = compress(data);
    // The begin call takes the plain size first and the compressed size second, and returns the
    // number of blocks to send. That count is handed back so that tests can check it. No finish
    // command is sent here; a caller that needs one sends it.
    const int blocks =
        esp.flash_defl_begin(static_cast<uint32_t>(data.size()), static_cast<uint32_t>(z.size()), offset);
    // The last block may be short, since substr stops at the end of z. Each start offset must lie
    // within z, or substr throws.
    for (int seq = 0; seq < blocks; ++seq)
        esp.flash_defl_block(z.substr(std::size_t(seq) * esp.FLASH_WRITE_SIZE, esp.FLASH_WRITE_SIZE),
                             static_cast<uint32_t>(seq));
    return blocks;
}

// One board to boot and what the loader must report about it: config builds the virtual chip, the
// other strings are compared word for word, and the order of features counts.
struct BoardCase {
    // Becomes the suffix of the test name, so it has to be unique and made of letters, digits or
    // underscores, without spaces or hyphens.
    const char* name;
    vchip::Config config;
    const char* chipName;
    const char* description;
    std::vector<std::string> features;
};

// Test names and failures show the case name, not its bytes.
inline void PrintTo(const BoardCase& c, std::ostream* os) {
    *os << c.name;
}

class Esp32FamilyBoard : public FamilyBoard, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(Esp32FamilyBoard, DetectedDescribedFlashedAndReadBack) {
    boot(GetParam().config);
    LoaderPtr rom = ESPLoader::detect_chip(chip->hostPort(), 115200, "default_reset", false,
                                           ESPLoader::DEFAULT_CONNECT_ATTEMPTS, context());
    EXPECT_EQ(console, std::string("Connecting...\nDetecting chip type... ") + GetParam().chipName + "\n");
    EXPECT_EQ(rom->CHIP_NAME(), GetParam().chipName);
    EXPECT_FALSE(rom->IS_STUB());
    EXPECT_EQ(rom->get_chip_description(), GetParam().description);
    EXPECT_EQ(rom->get_chip_features(), GetParam().features);
    // The same MAC is expected for each board in the list, although the families keep it at
    // different efuse addresses.
    EXPECT_EQ(spaced_hex(rom->read_mac()), "24 0a c4 12 34 56");

    // From here the test talks through the stub object. It has to report the same chip name as the
    // ROM object but brings its own, larger flash block.
    LoaderPtr stub = rom->run_stub();
    EXPECT_TRUE(stub->IS_STUB());
    EXPECT_EQ(stub->CHIP_NAME(), GetParam().chipName);
    EXPECT_EQ(stub->FLASH_WRITE_SIZE, 0x4000u);
    stub->change_baud(460800);
    EXPECT_EQ(chip->uartBaud(), 460800);

    const Bytes app = image(0x9000);
    // The repeating pattern shrinks 0x9000 bytes to less than one 0x4000 block, so a single block
    // is expected. Another pattern or size may need more.
    EXPECT_EQ(writeCompressed(*stub, app, 0x10000), 1);
    EXPECT_EQ(chip->flash(0x10000, 0x9000), app);
    // Digest of image(0x9000). It must be computed anew if the size or the formula in image()
    // changes.
    EXPECT_EQ(stub->flash_md5sum(0x10000, 0x9000), "adac6f319c4c338dca0556692161d853");
    EXPECT_EQ(stub->read_flash(0x10000, 0x9000), app);
    stub->erase_flash();
    // Erased flash reads as 0xFF. Sixteen bytes at the start of the region just written show that
    // the data is gone.
    EXPECT_EQ(chip->flash(0x10000, 16), Bytes(16, '\xFF'));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Esp32FamilyBoard,
    ::testing::Values(BoardCase{"Esp32D0wdV3",
                                vchip::Config::esp32(vchip::esp32pkg::D0WD, 3, 4u << 20),
                                "ESP32",
                                "ESP32-D0WD-V3 (revision 3)",
                                {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
                      BoardCase{"Esp32PicoD4",
                                vchip::Config::esp32(vchip::esp32pkg::PICO_D4, 1, 4u << 20),
                                "ESP32",
                                "ESP32-PICO-D4 (revision 1)",
                                {"WiFi", "BT", "Dual Core", "Embedded Flash", "Coding Scheme None"}},
                      BoardCase{"Esp32S0wdSingleCore",
                                vchip::Config::esp32(vchip::esp32pkg::D0WD, 0, 8u << 20, /*singleCore=*/true),
                                "ESP32",
                                "ESP32-S0WD (revision 0)",
                                {"WiFi", "BT", "Single Core", "Coding Scheme None"}},
                      BoardCase{"Esp32S2FH16",
                                vchip::Config::esp32s2(1),
                                "ESP32-S2",
                                "ESP32-S2FH16",
                                {"WiFi", "Embedded 2MB Flash", "105C temp rating"}},
                      BoardCase{"Esp32S3Beta2",
                                vchip::Config::esp32s3beta2(),
                                "ESP32-S3(beta2)",
                                "ESP32-S3(beta2)",
                                {"WiFi", "BLE"}},
                      BoardCase{
                          "Esp32C3", vchip::Config::esp32c3(), "ESP32-C3", "ESP32-C3", {"Wi-Fi", "BLE"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FamilyBoard, Esp32RomWritesCompressedWithItsOwnBlocksAndDigest) {
    boot(vchip::Config::esp32());
    LoaderPtr rom = detect();
    const Bytes app = image(0x3000);
    const Bytes z = compress(app);
    // Rounds the compressed size up to whole 0x400-byte blocks: 0x400 bytes give 1 block, 0x401
    // bytes give (0x401 + 0x3FF) / 0x400 = 2.
    EXPECT_EQ(writeCompressed(*rom, app, 0x1000), static_cast<int>((z.size() + 0x3FF) / 0x400));
    rom->flash_defl_finish(false);
    EXPECT_EQ(chip->flash(0x1000, 0x3000), app);
    EXPECT_EQ(rom->flash_md5sum(0x1000, 0x3000), "5a719b3e9c1ab36d0752f0b0ef41e224");
    // No stub was started, and finishing with false must leave the chip in its ROM loader.
    EXPECT_EQ(chip->mode(), vchip::Mode::Rom);
}

TEST_F(FamilyBoard, Esp32S2OverItsOwnUsbUsesTwoKilobyteBlocks) {
    boot(vchip::Config::esp32s2(0, /*nativeUsb=*/true));
    LoaderPtr rom = detect();
    EXPECT_EQ(rom->ESP_RAM_BLOCK, 0x800u);
    EXPECT_EQ(rom->FLASH_WRITE_SIZE, 0x400u);
    // The board refuses RAM blocks above 2 KB over USB, so the upload only
    // succeeds in 2 KB blocks: four for the 0x1900-byte text, one for the data.
    auto image = std::make_shared<StubImage>(*testsupport::testStubImage("ESP32-S2"));
    // 0x1900 bytes fill three 0x800 blocks (0x1800) and leave 0x100 for a fourth. The image was
    // copied first, so this change stays out of the one the helper returned. The local name also
    // hides the image() function for the rest of this test.
    image->text = Bytes(0x1900, '\x5a');
    LoaderPtr stub = rom->run_stub(image);
    EXPECT_EQ(chip->commandCount(ESPLoader::ESP_MEM_DATA), 5);
    EXPECT_EQ(stub->ESP_RAM_BLOCK, 0x800u);
    // Over USB the stub has to drop to 0x800 as well, instead of the 0x4000 it uses in the tests
    // over a UART.
    EXPECT_EQ(stub->FLASH_WRITE_SIZE, 0x800u);

    Bytes app(0x3000, '\0');
    // The fixed seed makes the data the same on each run, and unsigned overflow wraps by
    // definition. The top byte is taken because the low bits of such a generator repeat after
    // short periods.
    uint32_t lcg = 12345;
    for (char& c : app) { // hardly compressible
        lcg = lcg * 1103515245u + 12345u;
        c = static_cast<char>(lcg >> 24);
    }
    const Bytes z = compress(app);
    EXPECT_EQ(writeCompressed(*stub, app, 0x10000), static_cast<int>((z.size() + 0x7FF) / 0x800));
    // 0x3000 plain bytes are six 0x800 blocks, so at least six data commands prove that the input
    // did not shrink to a few blocks and that the small block size was really exercised.
    EXPECT_GE(chip->commandCount(ESPLoader::ESP_FLASH_DEFL_DATA), 6);
    EXPECT_EQ(stub->read_flash(0x10000, 0x3000), app);
}

TEST_F(FamilyBoard, Esp32S2OverUsbRefusesAResetAfterAStrapDownload) {
    boot(vchip::Config::esp32s2(0, /*nativeUsb=*/true));
    LoaderPtr rom = detect();
    EXPECT_THROW(rom->hard_reset(), FatalError);
    // The refusal must come without a reset, so the chip is still in its ROM loader.
    EXPECT_EQ(chip->mode(), vchip::Mode::Rom);
}

TEST_F(FamilyBoard, NoStubImageNamesTheChip) {
    withStub = false;
    boot(vchip::Config::esp32c3());
    LoaderPtr rom = detect();
    EXPECT_THROW_MSG(rom->run_stub(), FatalError,
                     "No flasher stub is available for ESP32-C3. This build cannot write to this chip.");
    // The missing stub has to be noticed before the RAM upload begins, so the chip sees no begin
    // command.
    EXPECT_EQ(chip->commandCount(ESPLoader::ESP_MEM_BEGIN), 0);
}

TEST_F(FamilyBoard, ChosenClassOnAnotherFamilyIsNamed) {
    boot(vchip::Config::esp32s2());
    // The class is built directly and not through detection, so connect() itself has to compare
    // the chip that answers with the class and name both in the error.
    ESP32C3ROM c3(chip->hostPort(), 115200, false, context());
    EXPECT_THROW_MSG(c3.connect(), FatalError, "This chip is ESP32-S2 not ESP32-C3. Wrong --chip argument?");
}

} // namespace
