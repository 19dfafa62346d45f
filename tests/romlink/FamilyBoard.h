#pragma once
// A virtual board of any chip family on virtual time, with a stand-in
// flasher stub that lies in that family's RAM (the board only checks that
// the stub is uploaded into RAM and started inside what was uploaded).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VirtualChip.h"
#include "romlink/ESPLoader.h"

namespace romtest {

// Code and data addresses in each family's instruction and data RAM.
inline romlink::StubImagePtr standInStubFor(vchip::Flavour flavour) {
    struct Place {
        uint32_t text, data;
    };
    Place place{0x40100000, 0x3FFE8000};
    switch (flavour) {
    case vchip::Flavour::Esp32: place = {0x40090000, 0x3FFB0000}; break;
    case vchip::Flavour::Esp32S2: place = {0x40028000, 0x3FFB8000}; break;
    case vchip::Flavour::Esp32S3Beta2: place = {0x40378000, 0x3FC90000}; break;
    case vchip::Flavour::Esp32C3: place = {0x40380000, 0x3FC90000}; break;
    case vchip::Flavour::Esp8266: break;
    }
    auto image = std::make_shared<romlink::StubImage>();
    image->text = romlink::Bytes(0x1900, '\x5a'); // more than one RAM block
    image->text_start = place.text;
    image->data = romlink::Bytes("stand-in stub data", 18);
    image->data_start = place.data;
    image->entry = place.text + 0x10;
    return image;
}

class FamilyBoard : public ::testing::Test {
protected:
    void boot(vchip::Config config) {
        config.bootMode = vchip::Mode::Rom;
        flavour = config.flavour;
        chip = std::make_unique<vchip::VirtualChip>(config, clock);
    }

    romlink::LinkContext context() {
        romlink::LinkContext ctx;
        ctx.clock = clock;
        ctx.console = [this](const std::string& text) { console += text; };
        ctx.stubs = [this](const std::string&) { return withStub ? standInStubFor(flavour) : nullptr; };
        return ctx;
    }

    // The ROM loader object that detection gives for the board.
    romlink::LoaderPtr detect() {
        romlink::LoaderPtr loader = romlink::ESPLoader::detect_chip(
            chip->hostPort(), 115200, "default_reset", false, romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS, context());
        console.clear();
        return loader;
    }

    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    std::unique_ptr<vchip::VirtualChip> chip;
    vchip::Flavour flavour = vchip::Flavour::Esp8266;
    bool withStub = true;
    std::string console;
};

} // namespace romtest
