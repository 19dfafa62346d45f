// The bridge to link functions a build may lack: a loader that offers them
// is called (with the arguments the link's interface names), one that does
// not gives the "not supported" error.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "LinkGaps.h"

namespace {

// Runs the link_ functions against two fake loaders, one with every member they look for and one
// with none. FullLoader builds its answers from its arguments or records them, so a swapped,
// dropped or altered argument shows up in the compared values. BareLoader is empty, so each call
// on it has to throw.
struct FullLoader {
    uint32_t flash_id() { return 0x1640EF; }
    // The byte count is part of the result: 3 gives 0x100 + 3 = 0x103.
    uint32_t read_status(int num_bytes) { return 0x100u + num_bytes; }
    void write_status(uint32_t new_status, int num_bytes, bool set_non_volatile) {
        written = {new_status, num_bytes, set_non_volatile};
    }
    romlink::Bytes read_flash(uint32_t offset, uint32_t length,
                              std::function<void(uint32_t, uint32_t)> progress_fn) {
        // Calls the callback unconditionally, so it must not be empty. Length 10 reports (5, 10),
        // then (10, 10).
        progress_fn(length / 2, length);
        progress_fn(length, length);
        // Offset 7 and length 10 give ten bytes of 0x07.
        return romlink::Bytes(length, static_cast<char>(offset));
    }
    struct Info {
        uint32_t flags;
        uint8_t flash_crypt_cnt;
        std::array<uint8_t, 7> key_purposes;
    };
    Info get_security_info() { return {0x5, 0x1, {1, 2, 3, 4, 5, 6, 7}}; }

    std::tuple<uint32_t, int, bool> written{};
};

struct BareLoader {};

TEST(LinkGaps, CallsWhatTheLinkOffers) {
    FullLoader esp;
    EXPECT_EQ(romlinkcli::link_flash_id(esp), 0x1640EFu);
    EXPECT_EQ(romlinkcli::link_read_status(esp, 3), 0x103u);
    romlinkcli::link_write_status(esp, 0x200, 2, true);
    EXPECT_EQ(esp.written, std::make_tuple(0x200u, 2, true));
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    EXPECT_EQ(
        romlinkcli::link_read_flash(esp, 7, 10, [&](uint64_t d, uint64_t t) { seen.emplace_back(d, t); }),
        romlink::Bytes(10, '\x07'));
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{5, 10}, {10, 10}}));
    const romlinkcli::SecurityInfo info = romlinkcli::link_security_info(esp);
    EXPECT_EQ(info.flags, 5u);
    EXPECT_EQ(info.flash_crypt_cnt, 1u);
    // The purposes are joined as decimal numbers; uint8_t values streamed directly would come out
    // as characters.
    EXPECT_EQ(info.key_purposes, "1 2 3 4 5 6 7");
}

TEST(LinkGaps, RefusesWhatTheLinkLacks) {
    BareLoader esp;
    EXPECT_THROW(romlinkcli::link_flash_id(esp), romlinkcli::NotInThisBuild);
    EXPECT_THROW(romlinkcli::link_read_status(esp, 2), romlinkcli::NotInThisBuild);
    EXPECT_THROW(romlinkcli::link_write_status(esp, 0, 2, false), romlinkcli::NotInThisBuild);
    EXPECT_THROW(romlinkcli::link_read_flash(esp, 0, 4, {}), romlinkcli::NotInThisBuild);
    try {
        romlinkcli::link_security_info(esp);
        // Reached only if nothing was thrown; without it the test would pass silently.
        ADD_FAILURE();
    } catch (const romlink::FatalError& e) {
        // Catching by the base type shows that a handler for romlink::FatalError gets this error
        // too.
        EXPECT_STREQ(e.what(), "Reading the security information is not supported by this build of romlink.");
    }
}

} // namespace
