// The bootloader link drives our stub through a whole flash road, against
// the host build, the LX106 and RV32 builds under QEMU and the RV32 build in
// the virtual board's RV32 core: greeting, a compressed
// write of 256 KiB in several blocks, digest, read-back, region erase, chip
// erase. The flash contents must match at each step.
#include "StubWire.h"
#include "romlink/chips/ESP8266.h"

using namespace stubtest;

namespace {

std::string hexOf(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : b) {
        out += digits[(static_cast<uint8_t>(c) >> 4) & 0xF];
        out += digits[static_cast<uint8_t>(c) & 0xF];
    }
    return out;
}

void flashRoad(std::shared_ptr<romlink::SerialPort> port) {
    StubWire wire(port);
    auto greeting = wire.frame();
    ASSERT_TRUE(greeting);
    ASSERT_EQ(*greeting, "OHAI");

    romlink::LinkContext ctx;
    ctx.console = [](const std::string&) {};
    romlink::ESP8266ROM rom(port, romlink::ESPLoader::ESP_ROM_BAUD, false, ctx);
    romlink::ESP8266StubLoader esp(rom);

    const uint32_t size = 256 * 1024;
    const Bytes image = realisticImage(size, 11);
    const Bytes z = zlibOf(image);
    const int blocks = esp.flash_defl_begin(size, static_cast<uint32_t>(z.size()), 0);
    ASSERT_GT(blocks, 3);
    for (int seq = 0; seq < blocks; ++seq)
        esp.flash_defl_block(z.substr(seq * esp.FLASH_WRITE_SIZE, esp.FLASH_WRITE_SIZE), seq, 3.0);
    esp.flash_defl_finish(false);
    EXPECT_EQ(esp.flash_md5sum(0, size), hexOf(md5Of(image)));
    EXPECT_EQ(esp.read_flash(0, size), image);

    esp.erase_region(0x10000, 0x10000);
    const Bytes erased = image.substr(0, 0x10000) + Bytes(0x10000, '\xFF') + image.substr(0x20000);
    EXPECT_EQ(esp.flash_md5sum(0, size), hexOf(md5Of(erased)));
    EXPECT_EQ(esp.read_flash(0xF000, 0x3000), erased.substr(0xF000, 0x3000));

    esp.erase_flash();
    EXPECT_EQ(esp.flash_md5sum(0, size), hexOf(md5Of(Bytes(size, '\xFF'))));
}

TEST(StubLinkRoad, HostBuild) {
    flashRoad(std::make_shared<CorePort>());
}

TEST(StubLinkRoad, Lx106UnderQemu) {
    const auto command = lx106QemuCommand();
    if (command.empty())
        GTEST_SKIP() << "no LX106 cross build or no qemu-system-xtensa in this build";
    flashRoad(std::make_shared<QemuPort>(command));
}

TEST(StubLinkRoad, Lx106OnVirtualCore) {
    if (lx106TestElf().empty())
        GTEST_SKIP() << "no LX106 cross build in this build";
    flashRoad(std::make_shared<Lx106Port>(lx106TestElf()));
}

TEST(StubLinkRoad, Rv32UnderQemu) {
    const auto command = rv32QemuCommand();
    if (command.empty())
        GTEST_SKIP() << "no RV32 cross build or no qemu-system-riscv32 in this build";
    flashRoad(std::make_shared<QemuPort>(command));
}

TEST(StubLinkRoad, Rv32InOurCore) {
    if (rv32TestElf().empty())
        GTEST_SKIP() << "no RV32 cross build in this build";
    flashRoad(std::make_shared<IssPort>(rv32TestElf()));
}

} // namespace

#include <fstream>
#include <iterator>

#include "romlink/stubs/BuiltinStubs.h"
#include "romlink/stubs/StubPacking.h"

namespace {
// The images the build carries are the ones a fresh cross build makes, to
// the byte: reproducible flags, no dates or paths in them.
void expectFreshBuildIsCarried(const char* inc, const std::string& chip) {
    std::ifstream in(inc);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t from = text.find("R\"KSTB("), to = text.find(")KSTB\"");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const auto fresh = romlink::unpackStubImage(text.substr(from + 7, to - from - 7), chip);
    const auto carried = romlink::builtinStubs()(chip);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(fresh->text, carried->text)
        << chip << ": run the build target stub_image_update and commit the result";
    EXPECT_EQ(fresh->data, carried->data) << chip;
    EXPECT_EQ(fresh->text_start, carried->text_start) << chip;
    EXPECT_EQ(fresh->data_start, carried->data_start) << chip;
    EXPECT_EQ(fresh->entry, carried->entry) << chip;
}

TEST(StubImage, CheckedInEsp8266ImageIsWhatTheCrossBuildMakes) {
#ifndef STUB_ESP8266_INC
    GTEST_SKIP() << "no LX106 cross compiler in this build";
#else
    expectFreshBuildIsCarried(STUB_ESP8266_INC, "ESP8266");
#endif
}

TEST(StubImage, CheckedInEsp32c3ImageIsWhatTheCrossBuildMakes) {
#ifndef STUB_ESP32C3_INC
    GTEST_SKIP() << "no RV32 cross compiler in this build";
#else
    expectFreshBuildIsCarried(STUB_ESP32C3_INC, "ESP32-C3");
#endif
}
} // namespace
