// The link against the virtual board: reset, detection, stub start and the
// flash writes and erases end to end, with the board's flash inspected
// afterwards. Everything runs on virtual time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QRegularExpression>

#include "LinkFixture.h"
#include "romlink/chips/ESP8266.h"
#include "testing/virtualchip/VirtualChip.h"

using namespace romlink;
using namespace romtest;

namespace {

constexpr int JOB_BAUD = 460800;

Bytes zlib_compress(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    if (rc != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Partly random, partly repetitive, so it compresses somewhat.
Bytes firmware_image(std::size_t size) {
    Bytes out;
    out.reserve(size);
    uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        if ((x >> 28) < 6)
            out.push_back(static_cast<char>(x >> 16));
        else
            out.append(std::min<std::size_t>(40, size - out.size()), static_cast<char>(x >> 24));
    }
    return out;
}

std::string md5_hex(const Bytes& data) {
    return QCryptographicHash::hash(QByteArray(data.data(), static_cast<int>(data.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

class VirtualBoardTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::string console;
    std::unique_ptr<vchip::VirtualChip> chip;

    void board(vchip::Config config = vchip::Config::esp8266()) {
        // The stand-in stubs below are no machine code: the board runs its host-built core for them.
        config.stubRuns = vchip::StubRuns::HostCore;
        chip = std::make_unique<vchip::VirtualChip>(std::move(config), clock);
    }

    LinkContext context() {
        LinkContext ctx;
        ctx.clock = clock;
        ctx.console = [this](const std::string& text) { console += text; };
        ctx.stubs = [](const std::string& chip_name) -> StubImagePtr {
            if (chip_name != "ESP8266")
                return nullptr;
            // Any code placed in RAM starts the board's stub.
            auto image = std::make_shared<StubImage>();
            image->text = Bytes(0x2000, '\x11');
            image->text_start = 0x40100000;
            image->data = Bytes(100, '\x22');
            image->data_start = 0x3FFE8000;
            image->entry = 0x40100000;
            return image;
        };
        return ctx;
    }

    LoaderPtr detect(int attempts = ESPLoader::DEFAULT_CONNECT_ATTEMPTS) {
        return ESPLoader::detect_chip(chip->hostPort(), ESPLoader::ESP_ROM_BAUD, "default_reset", false,
                                      attempts, context());
    }

    // The flash job's connection: detection, stub, faster link.
    LoaderPtr connect_stub() {
        LoaderPtr rom = detect();
        LoaderPtr stub = rom->run_stub();
        stub->change_baud(JOB_BAUD);
        return stub;
    }

    // The flash job's write of one image.
    void write_compressed(ESPLoader& esp, const Bytes& image, uint32_t address) {
        Bytes compressed = zlib_compress(image);
        int blocks = esp.flash_defl_begin(static_cast<uint32_t>(image.size()),
                                          static_cast<uint32_t>(compressed.size()), address);
        for (int seq = 0; seq < blocks; ++seq)
            esp.flash_defl_block(
                compressed.substr(std::size_t(seq) * esp.FLASH_WRITE_SIZE, esp.FLASH_WRITE_SIZE),
                static_cast<uint32_t>(seq), 3.0);
    }
};

TEST_F(VirtualBoardTest, CompressedWriteThroughTheStubEqualsTheImage) {
    board();
    chip->storeFlash(0x10000, Bytes(0x30000, '\x00')); // old firmware in the way
    LoaderPtr esp = connect_stub();
    EXPECT_EQ(esp->FLASH_WRITE_SIZE, 0x4000u);
    EXPECT_EQ(chip->uartBaud(), JOB_BAUD);

    const Bytes image = firmware_image(70001);
    write_compressed(*esp, image, 0x10000);
    EXPECT_EQ(esp->flash_md5sum(0x10000, static_cast<uint32_t>(image.size())), md5_hex(image));
    esp->flash_finish(true);
    // The stub's software reset keeps the latched straps: the loader again,
    // until a reset on EN starts the firmware.
    clock->advance(0.01);
    EXPECT_EQ(chip->mode(), vchip::Mode::Rom);
    EXPECT_TRUE(esp->reset_to_firmware());

    EXPECT_EQ(chip->flash(0x10000, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(chip->mode(), vchip::Mode::Firmware);
}

TEST_F(VirtualBoardTest, JobConsoleLines) {
    board();
    LoaderPtr esp = connect_stub();
    EXPECT_EQ(console, "Connecting...\nDetecting chip type... ESP8266\nUploading stub...\nRunning stub...\n"
                       "Stub running...\nChanging baud rate to 460800\nChanged.\n");
}

TEST_F(VirtualBoardTest, RomPlainWriteErasesWhatItWritesAndNoMore) {
    board();
    chip->storeFlash(0, Bytes(0x20000, '\x00'));
    LoaderPtr esp = detect();
    const Bytes image = firmware_image(0x10000);
    uint32_t blocks = esp->flash_begin(static_cast<uint32_t>(image.size()), 0);
    ASSERT_EQ(blocks, 64u);
    for (uint32_t seq = 0; seq < blocks; ++seq)
        esp->flash_block(image.substr(std::size_t(seq) * esp->FLASH_WRITE_SIZE, esp->FLASH_WRITE_SIZE), seq);
    esp->flash_finish(false);

    EXPECT_EQ(chip->flash(0, 0x10000), image);
    // The plain size would have made this ROM erase the next 64 KB too.
    EXPECT_EQ(chip->flash(0x10000, 0x10000), Bytes(0x10000, '\x00'));
    EXPECT_NE(console.find("Took "), std::string::npos);
}

TEST_F(VirtualBoardTest, StubErasesRegionAndChip) {
    board();
    chip->storeFlash(0, Bytes(0x40000, '\x00'));
    LoaderPtr esp = connect_stub();
    esp->erase_region(0x10000, 0x8000);
    EXPECT_EQ(chip->flash(0x10000, 0x8000), Bytes(0x8000, '\xFF'));
    EXPECT_EQ(chip->flash(0x18000, 0x1000), Bytes(0x1000, '\x00'));
    esp->erase_flash();
    EXPECT_EQ(chip->flash(), Bytes(chip->flashSize(), '\xFF'));
}

TEST_F(VirtualBoardTest, ChipThatNeedsTheLongerReset) {
    board(vchip::Config::needingLongReset());
    LoaderPtr esp = detect();
    // Qt's expressions, not <regex>: GCC 12 with AddressSanitizer warns inside libstdc++'s.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(
        "Connecting\\.\\.\\.\\.{5}_*\nDetecting chip type\\.\\.\\. ESP8266\n"));
    EXPECT_TRUE(expected.match(QString::fromStdString(console)).hasMatch()) << console;
    EXPECT_EQ(chip->mode(), vchip::Mode::Rom);
}

TEST_F(VirtualBoardTest, SilentBoard) {
    vchip::Config config;
    config.faults.silent = true;
    board(config);
    EXPECT_THROW_MSG(detect(1), FatalError,
                     "Failed to connect to Espressif device: Timed out waiting for packet header");
    EXPECT_EQ(console, std::string("Connecting...") + "....." + "_____" + "\n");
}

TEST_F(VirtualBoardTest, DescriptionAndMacFromTheBoardsEfuses) {
    vchip::Config config;
    config.efuse = vchip::esp8266Efuse(0x12, 0x34, 0x56, /*secondOui=*/true, /*esp8285=*/true);
    board(config);
    LoaderPtr esp = detect();
    EXPECT_EQ(esp->get_chip_description(), "ESP8285");
    EXPECT_EQ(spaced_hex(esp->read_mac()), "ac d0 74 12 34 56");
}

TEST_F(VirtualBoardTest, BoardInDownloadModeConnectsWithoutReset) {
    vchip::Config config;
    config.bootMode = vchip::Mode::Rom; // boot button held at power-on
    board(config);
    LoaderPtr esp =
        ESPLoader::detect_chip(chip->hostPort(), ESPLoader::ESP_ROM_BAUD, "no_reset", false, 7, context());
    EXPECT_EQ(esp->CHIP_NAME(), "ESP8266");
    EXPECT_TRUE(chip->lineLog().empty());
}

TEST_F(VirtualBoardTest, LeavingTheLoader) {
    board();
    LoaderPtr stub = connect_stub();
    stub->soft_reset(false);
    clock->advance(0.01); // the stub jumps once its last bytes are out
    EXPECT_EQ(chip->mode(), vchip::Mode::Firmware);

    console.clear();
    LoaderPtr rom = detect();
    EXPECT_EQ(chip->mode(), vchip::Mode::Rom);
    rom->hard_reset();
    clock->advance(0.1);
    EXPECT_EQ(chip->mode(), vchip::Mode::Firmware);
}

} // namespace

// A ROM in secure download mode refuses the register read of the chip check.
TEST_F(VirtualBoardTest, SecureDownloadModeBoard) {
    vchip::Config config;
    config.secureDownloadMode = true;
    board(config);
    EXPECT_THROW_MSG(
        detect(1), FatalError,
        "Unsupported Command Error received. Probably this means Secure Download Mode is enabled, "
        "autodetection will not work. Need to manually specify the chip.");

    // Under the chip class chosen by hand the connection goes on.
    board(config);
    ESP8266ROM esp(chip->hostPort(), ESPLoader::ESP_ROM_BAUD, false, context());
    esp.connect();
    EXPECT_TRUE(esp.secure_download_mode);
}
