#pragma once
// Loaders on a ScriptedPort with virtual time and captured console output,
// plus small loader classes that exist only for these tests.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "ScriptedPort.h"
#include "romlink/ESPLoader.h"

namespace romtest {

// Test-only stand-in for an ESP32-family ROM loader: 4 status bytes, offers
// the ESP32-family commands. Not the real ESP32ROM.
class TestOnlyEsp32FamilyRom : public romlink::ESPLoader {
public:
    using ESPLoader::ESPLoader;
    std::string CHIP_NAME() const override { return "ESP32"; }
    bool IS_ESP32_FAMILY() const override { return true; }
    int STATUS_BYTES_LENGTH() const override { return 4; }
};

// Test-only stub loader: 2 status bytes, IS_STUB.
class TestOnlyStubLoader : public romlink::ESPLoader {
public:
    explicit TestOnlyStubLoader(const ESPLoader& rom) : ESPLoader(rom, TakeOver{}) {}
    std::string CHIP_NAME() const override { return "TESTCHIP"; }
    bool IS_STUB() const override { return true; }
};

// Test-only ROM loader of a family outside the ESP32 family that has a stub
// loader class and a UART divider register.
class TestOnlyRomWithStub : public romlink::ESPLoader {
public:
    using ESPLoader::ESPLoader;
    std::string CHIP_NAME() const override { return "TESTCHIP"; }
    std::optional<uint32_t> UART_CLKDIV_REG() const override { return 0x60000014; }
    int XTAL_CLK_DIVIDER() const override { return xtal_clk_divider; }
    StubFactory STUB_CLASS() const override {
        return [](const ESPLoader& rom) { return std::make_unique<TestOnlyStubLoader>(rom); };
    }
    int xtal_clk_divider = 1;
};

class LinkTest : public ::testing::Test {
protected:
    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(clock);
    std::string console;
    std::map<std::string, romlink::StubImagePtr> stubs;

    romlink::LinkContext context() {
        romlink::LinkContext ctx;
        ctx.clock = clock;
        ctx.console = [this](const std::string& text) { console += text; };
        ctx.stubs = [this](const std::string& chip) -> romlink::StubImagePtr {
            auto it = stubs.find(chip);
            return it == stubs.end() ? nullptr : it->second;
        };
        return ctx;
    }

    template <class Loader = romlink::ESPLoader> std::unique_ptr<Loader> make(bool trace = false) {
        auto loader = std::make_unique<Loader>(port, romlink::ESPLoader::ESP_ROM_BAUD, trace, context());
        port->packets.clear();
        port->frames.clear();
        return loader;
    }

    // Answers every request with its own opcode, the value and the data.
    void answerEvery(uint32_t value, const Bytes& data) {
        port->onPacket = [this, value, data](const Bytes& req) {
            port->queuePacket(response(static_cast<uint8_t>(req.at(1)), value, data));
        };
    }

    // The data of the n-th request written (after the 8-byte header).
    Bytes requestData(std::size_t n) const { return port->packets.at(n).substr(8); }
    uint8_t requestOp(std::size_t n) const { return static_cast<uint8_t>(port->packets.at(n).at(1)); }
};

// EXPECT_THROW with the exact message.
#define EXPECT_THROW_MSG(statement, type, message)                                                           \
    do {                                                                                                     \
        try {                                                                                                \
            statement;                                                                                       \
            ADD_FAILURE() << "no " #type " thrown";                                                          \
        } catch (const type& e) {                                                                            \
            EXPECT_EQ(std::string(e.what()), std::string(message));                                          \
        }                                                                                                    \
    } while (0)

} // namespace romtest
