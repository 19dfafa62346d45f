// The stand-alone board's paced line: no byte is handed on before a line at
// the chip's rate would have carried it, idling earns no burst, and batches
// are at most one UART FIFO.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "BoardLink.h"

using vchip::PacedLine;

namespace {

struct Step {
    double at;         // when
    std::string queue; // bytes queued at `at` (none: only take)
    int baud;
    std::string taken; // what takeDue(at) hands on afterwards
};

struct PaceCase {
    const char* title;
    std::vector<Step> steps;
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.title;
}

} // namespace

class PacedLineCases : public ::testing::TestWithParam<PaceCase> {};

// At 1000 baud a byte takes 10 ms (start bit, 8 data bits, stop bit).
TEST_P(PacedLineCases, HandsOnBytesWhenTheirLineTimeIsOver) {
    PacedLine line;
    for (const Step& step : GetParam().steps) {
        line.schedule(step.queue.data(), step.queue.size(), step.baud, step.at);
        EXPECT_EQ(line.takeDue(step.at), step.taken) << "at " << step.at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PacedLineCases,
    ::testing::Values(
        PaceCase{"NothingBeforeTheFirstStopBit",
                 {{0.0, "abc", 1000, ""}, {0.0099, "", 1000, ""}, {0.0101, "", 1000, "a"}}},
        PaceCase{"OneByteEveryTenMilliseconds",
                 {{0.0, "abc", 1000, ""}, {0.0201, "", 1000, "ab"}, {0.0301, "", 1000, "c"}}},
        PaceCase{"ABusyLineDelaysTheNextBytes",
                 {{0.0, "ab", 1000, ""},
                  {0.005, "cd", 1000, ""},
                  {0.0299, "", 1000, "ab"},
                  {0.0401, "", 1000, "cd"}}},
        PaceCase{"IdlingEarnsNoBurst",
                 {{0.0, "a", 1000, ""}, {1.0, "bc", 1000, "a"}, {1.0101, "", 1000, "b"}}},
        PaceCase{
            "NewBytesGoAtTheNewRate",
            {{0.0, "a", 1000, ""}, {0.0, "b", 2000, ""}, {0.0149, "", 2000, "a"}, {0.0151, "", 2000, "b"}}},
        PaceCase{"Unpaced", {{0.0, "abc", 0, "abc"}}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(PacedLine, WakesForAFifoOfBytesOrWhatIsQueued) {
    PacedLine line;
    EXPECT_LT(line.nextDue(), 0);
    const std::string many(300, 'x');
    line.schedule(many.data(), many.size(), 1000, 0.0);
    EXPECT_DOUBLE_EQ(line.nextDue(), 1.28); // the 128th byte's stop bit
    EXPECT_EQ(line.takeDue(1.2801).size(), 128u);
    EXPECT_EQ(line.takeDue(2.9001).size(), 162u);
    EXPECT_DOUBLE_EQ(line.nextDue(), 3.0); // ten bytes left: the last one's stop bit
    EXPECT_EQ(line.takeDue(3.0).size(), 10u);
    EXPECT_TRUE(line.empty());
}
