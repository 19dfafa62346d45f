#pragma once
// A virtual board of any chip family on virtual time, with the stand-in
// flasher stub placed in that family's RAM.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VirtualChip.h"
#include "romlink/ESPLoader.h"
#include "support/TestStub.h"

namespace romtest {

class FamilyBoard : public ::testing::Test {
protected:
    void boot(vchip::Config config) {
        config.bootMode = vchip::Mode::Rom;
        // The stand-in stub is no machine code: the board runs its host-built core for it.
        config.stubRuns = vchip::StubRuns::HostCore;
        chip = std::make_unique<vchip::VirtualChip>(config, clock);
    }

    romlink::LinkContext context() {
        romlink::LinkContext ctx;
        ctx.clock = clock;
        ctx.console = [this](const std::string& text) { console += text; };
        ctx.stubs = [this](const std::string& chipName) {
            return withStub ? testsupport::testStubImage(chipName) : nullptr;
        };
        return ctx;
    }

    // The ROM loader object that detection gives for the board.
    romlink::LoaderPtr detect() {
        romlink::LoaderPtr loader =
            romlink::ESPLoader::detect_chip(chip->hostPort(), 115200, "default_reset", false,
                                            romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS, context());
        console.clear();
        return loader;
    }

    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    std::unique_ptr<vchip::VirtualChip> chip;
    bool withStub = true;
    std::string console;
};

} // namespace romtest
