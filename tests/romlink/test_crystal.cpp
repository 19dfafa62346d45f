// The crystal estimate from the UART clock divider: on the virtual board,
// whose UART runs from its configured crystal by its own clock model, and on a
// scripted divider word where the board cannot give one (bits above the
// divider, a clock divider of 1 on the ESP8266's register address).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "LinkFixture.h"
#include "romlink/chips/ESP8266.h"
#include "testing/virtualchip/VirtualChip.h"

using namespace romlink;
using namespace romtest;

namespace {

struct CrystalCase {
    const char* name;
    // On the virtual board: its configuration with this crystal.
    std::optional<vchip::Config> board;
    // Otherwise a scripted loader reads this word from 0x60000014 with this
    // clock divider.
    uint32_t dividerWord = 0;
    int xtalClkDivider = 1;
    int expected = 0;
    std::string console; // the warning, or nothing
};

std::ostream& operator<<(std::ostream& os, const CrystalCase& c) {
    return os << c.name;
}

CrystalCase onBoard(const char* name, vchip::Config config, double mhz, int expected,
                    std::string console = "") {
    config.crystalMHz = mhz;
    config.bootMode = vchip::Mode::Rom;
    return {name, config, 0, 1, expected, std::move(console)};
}

CrystalCase scripted(const char* name, uint32_t word, int xtalClkDivider, int expected,
                     std::string console = "") {
    return {name, std::nullopt, word, xtalClkDivider, expected, std::move(console)};
}

class CrystalEstimate : public LinkTest, public ::testing::WithParamInterface<CrystalCase> {};

TEST_P(CrystalEstimate, NormalisesTo26Or40) {
    const CrystalCase& c = GetParam();
    if (c.board) {
        vchip::VirtualChip chip(*c.board, clock);
        LoaderPtr loader = ESPLoader::detect_chip(chip.hostPort(), 115200, "default_reset", false,
                                                  ESPLoader::DEFAULT_CONNECT_ATTEMPTS, context());
        console.clear();
        EXPECT_EQ(loader->get_crystal_freq(), c.expected);
    } else {
        auto rom = make<TestOnlyRomWithStub>();
        rom->xtal_clk_divider = c.xtalClkDivider;
        answerEvery(c.dividerWord, H("00 00"));
        EXPECT_EQ(rom->get_crystal_freq(), c.expected);
        EXPECT_EQ(requestData(0), words({0x60000014}));
    }
    EXPECT_EQ(console, c.console);
}

INSTANTIATE_TEST_SUITE_P(
    Dividers, CrystalEstimate,
    ::testing::Values(
        onBoard("Esp8266Board26", vchip::Config::esp8266(), 26, 26),
        onBoard("Esp8266Board40", vchip::Config::esp8266(), 40, 40),
        // Divider 521 at 115200 baud, halved: 30.01 MHz.
        onBoard("Esp8266Board30", vchip::Config::esp8266(), 30, 26,
                "WARNING: Detected crystal freq 30.01MHz is quite different to normalized freq 26MHz. "
                "Unsupported crystal in use?\n"),
        onBoard("Esp32Board40", vchip::Config::esp32(), 40, 40),
        onBoard("Esp32Board26", vchip::Config::esp32(), 26, 26), scripted("HalvedWord", 451, 2, 26),
        scripted("PlainWord", 347, 1, 40), scripted("BitsAboveTheDividerAreIgnored", 0xFFF00000 | 347, 1, 40),
        scripted("FarFromBoth", 300, 1, 40,
                 "WARNING: Detected crystal freq 34.56MHz is quite different to normalized freq 40MHz. "
                 "Unsupported crystal in use?\n")),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, CrystalEstimateNeedsADividerRegister) {
    auto plain = make();
    EXPECT_THROW(plain->get_crystal_freq(), NotSupportedError);
    EXPECT_TRUE(port->packets.empty());
}

} // namespace
