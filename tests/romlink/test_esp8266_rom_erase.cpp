// The ESP8266 ROM loader's erase at flash begin, against the virtual board's
// own model of the ROM (which erases the sectors up to the next 64 KiB
// boundary on top of the count it is given). The host's corrected erase size
// must make the ROM erase the image's sectors; for an odd number of sectors
// before that boundary no size can, and the ROM erases one sector more.
#include <gtest/gtest.h>

#include "VirtualChip.h"
#include "romlink/ESPLoader.h"
#include "romlink/chips/ESP8266.h"

using namespace romlink;

namespace {

struct RomEraseCase {
    const char* name;
    uint32_t offset, size;
    uint32_t erasedFrom, erasedTo; // what the ROM erased, [from, to)
};

void PrintTo(const RomEraseCase& c, std::ostream* os) {
    *os << c.name;
}

class Esp8266RomEraseOnTheBoard : public ::testing::TestWithParam<RomEraseCase> {};

TEST_P(Esp8266RomEraseOnTheBoard, ErasesTheImageSectors) {
    auto clock = std::make_shared<ManualClock>();
    vchip::Config config;
    config.bootMode = vchip::Mode::Rom;
    vchip::VirtualChip chip(config, clock);
    LinkContext ctx;
    ctx.clock = clock;
    ctx.console = [](const std::string&) {};
    LoaderPtr rom = ESPLoader::detect_chip(chip.hostPort(), 115200, "default_reset", false,
                                           ESPLoader::DEFAULT_CONNECT_ATTEMPTS, ctx);
    ASSERT_EQ(rom->CHIP_NAME(), "ESP8266");

    rom->flash_begin(GetParam().size, GetParam().offset);

    const std::vector<vchip::ByteRange> erased = chip.eraseLog();
    ASSERT_EQ(erased.size(), 1u);
    EXPECT_EQ(erased[0].offset, GetParam().erasedFrom);
    EXPECT_EQ(erased[0].offset + erased[0].size, GetParam().erasedTo);
}

INSTANTIATE_TEST_SUITE_P(OddCountsAndUnalignedOffsets, Esp8266RomEraseOnTheBoard,
                         ::testing::Values(
                             // Whole 64 KiB blocks and even counts come out exact.
                             RomEraseCase{"TwoSectorsAt0", 0x0, 0x2000, 0x0, 0x2000},
                             RomEraseCase{"OneBlockAt0", 0x0, 0x10000, 0x0, 0x10000},
                             RomEraseCase{"PastABoundary", 0x5000, 0x1F000, 0x5000, 0x24000},
                             RomEraseCase{"TwoSectorsAcrossABoundary", 0xF000, 0x1001, 0xF000, 0x11000},
                             // An odd number of sectors before the boundary: one sector more.
                             RomEraseCase{"UnalignedSizeAt0x3000", 0x3000, 0x2345, 0x3000, 0x7000},
                             RomEraseCase{"ThreeSectorsAt0", 0x0, 0x3000, 0x0, 0x4000},
                             RomEraseCase{"OneByte", 0x3000, 0x1, 0x3000, 0x5000},
                             RomEraseCase{"NineSectorsAt0x8000", 0x8000, 0x9000, 0x8000, 0x12000},
                             RomEraseCase{"SevenSectorsAtABoundary", 0x10000, 0x7000, 0x10000, 0x18000}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
