// The firmware's debug mode on its own: what it answers, what it stores,
// and that it refuses what a real decoder could not take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugMode.h"

namespace {

// A decoder with a record of what it says. The callback holds this object's address, so a Decoder
// must not be copied or moved, and `said` stands before `mode` so that it exists for as long as
// the callback can run.
struct Decoder {
    std::vector<std::string> said;
    vchip::DebugMode mode{[this](const std::string& line) { said.push_back(line); }};

    std::vector<std::string> hear(const std::string& bytes) {
        // Clearing first means the result holds only the lines these bytes caused, not earlier
        // ones.
        said.clear();
        mode.receive(bytes);
        return said;
    }
    void intoTransfer() {
        // The request is recognised even behind other text. A failed ASSERT leaves only this
        // helper; the calling test goes on.
        ASSERT_EQ(hear("noise xdebug"), std::vector<std::string>{"Debugmodus aktiviert"});
        ASSERT_EQ(hear("\r\n_"), std::vector<std::string>{"TRANSFER ACTIVE"});
    }
};

using Lines = std::vector<std::string>;

} // namespace

TEST(DebugMode, StoresAFileSegmentBySegment) {
    Decoder d;
    d.intoTransfer();
    const std::string base64(1336, 'A'); // 1002 zero bytes
    EXPECT_EQ(d.hear("PUT 1336 css.css\r\n"), Lines{});
    EXPECT_EQ(d.hear(base64.substr(0, 500)), Lines{"SEGMENT OK 500"});
    // OK lines report the running total of characters, not the segment's own length. 1336
    // characters make segments of 500, 500 and 336, so the last one is still open after 335.
    EXPECT_EQ(d.hear(base64.substr(500, 500)), Lines{"SEGMENT OK 1000"});
    EXPECT_EQ(d.hear(base64.substr(1000, 335)), Lines{}) << "one character short: still waiting";
    EXPECT_EQ(d.hear("A"), (Lines{"SEGMENT OK 1336", "TRANSFER END"}));
    EXPECT_EQ(d.mode.files().at("css.css"), std::string(1002, '\0'));
    EXPECT_EQ(d.hear("x"), Lines{"Debugmodus beendet"});
    EXPECT_EQ(d.mode.state(), vchip::DebugMode::State::Normal);
}

TEST(DebugMode, RefusesMalformedHeadersAndBodies) {
    struct Case {
        std::string header;
        Lines answer;
    } headers[] = {
        {"PUT 8 a.css\n", {"HEADER FAIL"}},                                         // LF without CR
        {"PUT 7 a.css\r\n", {"HEADER FAIL"}},                                       // no Base64 length
        {"PUT x a.css\r\n", {"HEADER FAIL"}}, {"PUT 8\r\n", {"HEADER FAIL"}},       // no name
        {"GET 8 a.css\r\n", {"HEADER FAIL"}}, {"PUT 0 leer\r\n", {"TRANSFER END"}}, // the empty file
    };
    for (const Case& c : headers) {
        // A fresh decoder for each header keeps the state left by one refusal out of the next
        // case.
        Decoder d;
        d.intoTransfer();
        EXPECT_EQ(d.hear(c.header), c.answer) << c.header;
    }

    Decoder d;
    d.intoTransfer();
    d.hear("PUT 8 b.bin\r\n");
    EXPECT_EQ(d.hear("AB*D"), Lines{}) << "a segment is judged when complete";
    // The refused segment is dropped whole, and the decoder waits for the same eight characters
    // again without a new PUT.
    EXPECT_EQ(d.hear("EFGH"), Lines{"SEGMENT FAIL 0"}) << "a character outside the alphabet";
    // Padding in the middle passes the alphabet but does not decode: nothing is stored.
    EXPECT_EQ(d.hear("A==AAAAA"), (Lines{"SEGMENT OK 8", "TRANSFER FAIL"}));
    EXPECT_EQ(d.mode.files().count("b.bin"), 0u);
}

TEST(DebugMode, FaultsRefuseFallSilentOrIgnore) {
    Decoder d;
    vchip::DebugFaults faults;
    faults.rejectSegment = 0;
    // The first two tries of segment 0 are refused although the data is good; the third goes
    // through, and YWJj decodes to abc.
    faults.rejectTimes = 2;
    d.mode.setFaults(faults);
    d.intoTransfer();
    d.hear("PUT 4 c\r\n");
    EXPECT_EQ(d.hear("YWJj"), Lines{"SEGMENT FAIL 0"});
    EXPECT_EQ(d.hear("YWJj"), Lines{"SEGMENT FAIL 0"});
    EXPECT_EQ(d.hear("YWJj"), (Lines{"SEGMENT OK 4", "TRANSFER END"}));
    EXPECT_EQ(d.mode.files().at("c"), "abc");

    Decoder silent;
    // Starts from default faults so that the rejections set above do not carry over.
    faults = vchip::DebugFaults();
    faults.silentAfterSegments = 0;
    silent.mode.setFaults(faults);
    silent.intoTransfer();
    silent.hear("PUT 4 c\r\n");
    // The only segment is complete, yet neither SEGMENT OK nor TRANSFER END is said.
    EXPECT_EQ(silent.hear("YWJj"), Lines{});

    Decoder deaf;
    faults = vchip::DebugFaults();
    faults.ignoreDebugRequest = true;
    deaf.mode.setFaults(faults);
    EXPECT_EQ(deaf.hear("xdebug"), Lines{});
    EXPECT_EQ(deaf.mode.state(), vchip::DebugMode::State::Normal);
}
