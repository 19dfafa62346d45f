// Reset into the loader, sync, connection attempts, the chip check,
// detection, and the ways back out of the loader.
#include "ScriptedRom.h"
#include "romlink/chips/ESP8266.h"

using namespace romlink;
using namespace romtest;

namespace {

// Drives the loader's connection code against a scripted port and judges it by what it leaves
// behind: the console text, the packets sent and the timed changes of the control lines. A test
// first sets up the chip's side, through register words in regs, the answersSync predicate for
// sync requests or a handler in special for one opcode, and then makes a loader and calls it.
// Fixture, handlers and loader share one port, so the script has to be in place before the call
// under test.
constexpr uint32_t ESP8266_MAGIC = 0xFFF0C101;

// Stands for a chip class whose magic word is not in the detection table.
class TestOnlyOtherFamilyRom : public ESPLoader {
public:
    using ESPLoader::ESPLoader;
    // This name ends up in the refusal text "This chip is ESP8266 not ESP32", which
    // ChipOfAnotherKnownFamilyIsRefused compares word for word.
    std::string CHIP_NAME() const override { return "ESP32"; }
    std::optional<uint32_t> CHIP_DETECT_MAGIC_VALUE() const override { return 0x00F01D83; }
    // Counts the calls, so tests can tell a hook that ran once from one that was skipped because
    // connect() threw or was only detecting.
    void _post_connect() override { ++post_connects; }
    int post_connects = 0;
};

class ConnectTest : public ScriptedRomTest {
protected:
    // Each test starts with a chip that identifies itself as an ESP8266. Tests that need another
    // chip overwrite this word before they connect.
    ConnectTest() { regs[MAGIC_ADDR] = ESP8266_MAGIC; }

    // Goes through the overload that takes an open port, with the fixture's context, so the
    // console text and the packets of the whole detection can be checked afterwards. The defaults
    // match a plain call: reset first, at most 7 attempts.
    LoaderPtr detect(const std::string& mode = "default_reset", int attempts = 7) {
        return ESPLoader::detect_chip(port, ESPLoader::ESP_ROM_BAUD, mode, false, attempts, context());
    }
    int syncs() const { return countOf(ESPLoader::ESP_SYNC); }
    // A reset sequence puts RTS on exactly once.
    int resets() const { return lineCount("RTS=1"); }
};

// Builds the expected progress marks; a count of zero or less gives an empty string.
std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST_F(ConnectTest, FirstTrySuccessConsoleAndResult) {
    LoaderPtr esp = detect();
    EXPECT_EQ(console, "Connecting...\nDetecting chip type... ESP8266\n");
    ASSERT_NE(dynamic_cast<ESP8266ROM*>(esp.get()), nullptr);
    EXPECT_EQ(esp->shared_port(), port);
    EXPECT_EQ(syncs(), 1);
    EXPECT_EQ(resets(), 1);
}

// Whatever waits in the input when a sync starts (the boot message, answers
// to an earlier session, half a frame) is dropped first, so the very first
// sync request already connects.
struct StaleInput {
    const char* name;
    // Put on the port just before connect(), so these bytes are still unread when the sync starts.
    Bytes atThePort;
    // Left in the link's reader by an earlier read: a second frame of that
    // read's chunk.
    Bytes inTheReader;
};

// GoogleTest prints a parameter through this operator; with it, a failure shows the case name
// instead of the raw stale bytes.
std::ostream& operator<<(std::ostream& os, const StaleInput& c) {
    return os << c.name;
}

class StaleInputBeforeSync : public ConnectTest, public ::testing::WithParamInterface<StaleInput> {};

TEST_P(StaleInputBeforeSync, TheFirstSyncRequestConnects) {
    auto esp = make<ESP8266ROM>();
    // Brings the stale bytes past the port and into the link's own buffer. A complete answer and
    // the leftovers arrive as one chunk; command() without a request takes the answer (value 1)
    // and leaves the rest buffered. The empty port checked afterwards proves that dropping only
    // the port's input would not be enough in this case.
    if (!GetParam().inTheReader.empty()) {
        port->arrive(slip(response(0x0A, 1, okStatus())) + GetParam().inTheReader);
        ASSERT_EQ(esp->command()->value, 1u);
        ASSERT_EQ(port->pendingIncoming(), 0u) << "the stale bytes must wait in the reader";
    }
    port->arrive(GetParam().atThePort);
    esp->connect();
    // Exactly one request and one reset: had the leftovers been taken for an answer, the first try
    // would have failed and a second sync would be counted.
    EXPECT_EQ(syncs(), 1);
    EXPECT_EQ(resets(), 1);
    EXPECT_EQ(console, "Connecting...\n");
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, StaleInputBeforeSync,
    ::testing::Values(
        // The ESP8266 boot message at 74880 baud, read at 115200: no frame start.
        StaleInput{"BootMessageGarbage", Bytes("\x02\x8e\x7f ets Jan  8 2013,rst cause:2"), {}},
        // A sync answer's header and one status byte: closed by the first
        // real answer's frame start, it is taken for that answer, and the
        // rest of the real answer no longer starts a frame.
        StaleInput{"HalfASyncAnswerAtThePort", H("c0 01 08 02 00 00 00 00 00 00"), {}},
        StaleInput{"HalfASyncAnswerInTheReader", {}, H("c0 01 08 02 00 00 00 00 00 00")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectTest, SilentChipExhaustsAllAttempts) {
    // Sync requests are still recorded but get no answer, so every try runs into its time-out.
    answersSync = [] { return false; };
    EXPECT_THROW_MSG(detect("default_reset", 7), FatalError,
                     "Failed to connect to Espressif device: Timed out waiting for packet header");
    // Each attempt resets twice, first with the short and then with the long delay, and sends five
    // syncs after each reset: 7 x 2 = 14 resets and 14 x 5 = 70 syncs. The console shows a dot for
    // each failed sync after the short reset and an underscore for each one after the long reset.
    EXPECT_EQ(resets(), 14);
    EXPECT_EQ(syncs(), 70);
    EXPECT_EQ(console, "Connecting..." + repeated("....._____", 7) + "\n");
}

TEST_F(ConnectTest, ChipThatSyncsOnlyAfterTheLongerReset) {
    // The chip only enters its loader when EN was held low for 1.3 s.
    answersSync = [this] {
        // Pairs each RTS=1 with the next RTS=0 and keeps the length of the last pulse, so only the
        // most recent reset decides. After the short reset held is 0.1 and the chip stays silent;
        // after the long one it is 1.3 and the chip answers.
        const auto& c = timedPort->changes;
        double held = 0;
        for (std::size_t i = 0; i < c.size(); ++i)
            if (c[i].line == "RTS=1")
                for (std::size_t j = i + 1; j < c.size(); ++j)
                    if (c[j].line == "RTS=0") {
                        held = c[j].time - c[i].time;
                        break;
                    }
        // The small margin absorbs the rounding of subtracting two clock readings held as doubles;
        // an exact comparison with 1.3 could fail.
        return held >= 1.3 - 1e-9;
    };
    LoaderPtr esp = detect();
    // Five failed tries of the short reset; the first try after the long one syncs.
    EXPECT_EQ(console, "Connecting..." + repeated(".", 5) + "\nDetecting chip type... ESP8266\n");
    // One short and one long reset, and 5 + 1 = 6 syncs, so the success comes within the first
    // attempt.
    EXPECT_EQ(resets(), 2);
    EXPECT_EQ(syncs(), 6);
}

struct ResetTiming {
    // Chooses the longer waits: 1.3 s instead of 0.1 s before RTS is released, then 0.45 s instead
    // of 0.05 s before DTR is released.
    bool esp32r0_delay;
    // Seconds after the first change at which each change happens.
    std::vector<std::pair<std::string, double>> expected;
};

class ResetSequence : public ConnectTest, public ::testing::WithParamInterface<ResetTiming> {};

TEST_P(ResetSequence, LineChangesAndWaits) {
    auto esp = make();
    // A false result stands for success here: the scripted chip answers the sync, so there is no
    // error to hand back. The sequence is compared only after that, so no second reset can add
    // changes to the list.
    ASSERT_FALSE(esp->_connect_attempt("default_reset", GetParam().esp32r0_delay));
    const auto& changes = timedPort->changes;
    const auto& expected = GetParam().expected;
    ASSERT_EQ(changes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(changes[i].line, expected[i].first) << i;
        // Times are taken relative to the first change, so the clock's starting value does not
        // matter. The tolerance only covers rounding of the summed waits.
        EXPECT_NEAR(changes[i].time - changes[0].time, expected[i].second, 1e-9) << i;
    }
}

// Every RTS change is followed by DTR written again unchanged.
INSTANTIATE_TEST_SUITE_P(Timings, ResetSequence,
                         ::testing::Values(ResetTiming{false,
                                                       {{"DTR=0", 0},
                                                        {"RTS=1", 0},
                                                        {"DTR=0", 0},
                                                        {"DTR=1", 0.1},
                                                        {"RTS=0", 0.1},
                                                        {"DTR=1", 0.1},
                                                        {"DTR=0", 0.15}}},
                                           ResetTiming{true,
                                                       {{"DTR=0", 0},
                                                        {"RTS=1", 0},
                                                        {"DTR=0", 0},
                                                        {"DTR=1", 1.3},
                                                        {"RTS=0", 1.3},
                                                        {"DTR=1", 1.3},
                                                        {"DTR=0", 1.75}}}),
                         [](const auto& info) {
                             return std::string(info.param.esp32r0_delay ? "Esp32r0Delay" : "Plain");
                         });

// The chip must already be in its loader for this mode. The sync is still sent, since it is what
// proves that the loader is listening.
TEST_F(ConnectTest, NoResetSyncsWithoutTouchingTheLines) {
    auto esp = make<ESP8266ROM>();
    esp->connect("no_reset");
    EXPECT_TRUE(port->lines.empty());
    EXPECT_EQ(syncs(), 1);
}

TEST_F(ConnectTest, NoResetNoSyncSendsNothingAndDetectionReadsTheMagicAtOnce) {
    auto esp = make();
    // With detecting set, connect() also leaves out the chip check, which would otherwise read the
    // magic word. That is why the packet list can be empty here.
    esp->connect("no_reset_no_sync", 7, /*detecting=*/true);
    EXPECT_TRUE(port->packets.empty());
    EXPECT_TRUE(port->lines.empty());

    LoaderPtr detected = detect("no_reset_no_sync");
    // The register read is the only packet of the whole detection, so it comes first in the record
    // and its data is just the address.
    ASSERT_EQ(port->packets.size(), 1u);
    EXPECT_EQ(requestOp(0), 0x0A /* READ_REG */);
    EXPECT_EQ(requestData(0), words({MAGIC_ADDR}));
    EXPECT_EQ(detected->CHIP_NAME(), "ESP8266");
}

// The mode is not validated: a string that is neither of the two no-reset modes takes the path
// with the reset.
TEST_F(ConnectTest, AnyOtherModeResetsLikeTheDefault) {
    auto esp = make<ESP8266ROM>();
    esp->connect("usb_reset");
    EXPECT_EQ(resets(), 1);
}

TEST_F(ConnectTest, ZeroOrNegativeAttemptsNeverGiveUp) {
    // Both values mean "no limit". 300 silent requests are well above the 70 that seven attempts
    // send in SilentChipExhaustsAllAttempts, so a count taken as 7, or as none at all, would fail
    // here.
    for (int attempts : {0, -1}) {
        port->packets.clear();
        int sync_requests = 0;
        // Far more than 7 attempts' worth of silence before the chip answers.
        answersSync = [&sync_requests] { return ++sync_requests > 300; };
        auto esp = make<ESP8266ROM>();
        esp->connect("no_reset", attempts);
        EXPECT_EQ(sync_requests, 301) << attempts;
    }
}

TEST_F(ConnectTest, SyncDropsExactlySevenExtraAnswers) {
    // Nine answers, numbered 0 to 8 in their value field. sync() takes number 0 as the reply to
    // its request and drops numbers 1 to 7, which leaves number 8.
    special[ESPLoader::ESP_SYNC] = [this](const Bytes&) {
        for (int i = 0; i < 9; ++i)
            port->queuePacket(response(ESPLoader::ESP_SYNC, static_cast<uint32_t>(i), okStatus()));
    };
    auto esp = make();
    esp->sync();
    // The ninth answer is still waiting for the next command.
    Response next = *esp->command();
    EXPECT_EQ(next.value, 8u);
}

// Noise on the line while syncing (the boot message at another baud rate, a
// board printing, a frame broken by noise) is skipped: the answers between it
// are found and the first sync request connects.
struct SyncNoise {
    const char* name;
    Bytes before;  // ahead of the first answer
    Bytes between; // between the answers
};

// Lets GoogleTest name the case in a failure instead of dumping its noise bytes.
std::ostream& operator<<(std::ostream& os, const SyncNoise& c) {
    return os << c.name;
}

class NoiseAroundTheSyncAnswers : public ConnectTest, public ::testing::WithParamInterface<SyncNoise> {};

TEST_P(NoiseAroundTheSyncAnswers, TheFirstSyncRequestConnects) {
    special[ESPLoader::ESP_SYNC] = [this](const Bytes&) {
        // Queues eight answers, the reply and the seven extras that sync() drops, as one run of
        // bytes. The noise in front appears once, while the noise between appears seven times,
        // ahead of each answer but the first.
        Bytes answers = GetParam().before;
        for (int i = 0; i < 8; ++i)
            answers +=
                (i > 0 ? GetParam().between : Bytes()) + slip(response(ESPLoader::ESP_SYNC, 0, okStatus()));
        port->queue(answers);
    };
    auto esp = make<ESP8266ROM>();
    esp->connect();
    EXPECT_EQ(syncs(), 1);
    EXPECT_EQ(console, "Connecting...\n");
    // Once synced the line must be clean: noise ahead of an answer is invalid data again.
    special.erase(ESPLoader::ESP_SYNC);
    // Installed only after connect(), because the chip check inside connect() reads a register too
    // and must get an ordinary answer. The same noise that sync() skipped now has to raise an
    // error, so the tolerance is shown to end with the sync.
    special[ESPLoader::ESP_READ_REG] = [this](const Bytes&) {
        port->queue(GetParam().before + slip(response(ESPLoader::ESP_READ_REG, 1, okStatus())));
    };
    // Cases without leading noise would get a well-formed answer here, so there is nothing to
    // refuse.
    if (!GetParam().before.empty()) {
        EXPECT_THROW(esp->read_reg(MAGIC_ADDR), InvalidDataError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Noise, NoiseAroundTheSyncAnswers,
    ::testing::Values(
        SyncNoise{"BootMessageAtAnotherRate", Bytes("\x02\x8e\x7f ets Jan  8 2013,rst cause:2"), {}},
        SyncNoise{"PrintingBetweenTheAnswers", Bytes("wifi: scanning\r\n"), H("8f 12 db 55 7e")},
        // An escape broken by noise: that frame is dropped, the next one counts.
        SyncNoise{"BrokenFrameAhead", H("c0 01 08 db 41 00") + H("c0"), {}},
        SyncNoise{"EmptyFramesBetween", {}, H("c0 c0")}),
    [](const auto& info) { return std::string(info.param.name); });

// Noise that never ends does not hold a sync try: it ends after the sync
// time-out like silence, also inside a frame that a stray END opened.
TEST_F(ConnectTest, NoiseThatNeverEndsTimesOutLikeSilence) {
    const struct {
        const char* name;
        Bytes first;
        const char* message;
    } cases[] = {
        {"outside frames", Bytes(), "Timed out waiting for packet header"},
        {"after a stray frame end", H("c0"), "Timed out waiting for packet content"},
    };
    answersSync = [] { return false; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each read moves the clock on by 4 ms and delivers 16 more bytes, so the line never falls
        // silent. A time-out that restarts with every byte received would never end; one measured
        // from the start of the try does. The filler byte 0x5a is not a frame end, so no frame is
        // opened or closed by it.
        port->onRead = [this](int) {
            clock->advance(0.004);
            port->arrive(Bytes(16, '\x5a'));
        };
        auto esp = make<ESP8266ROM>();
        port->arrive(c.first + Bytes(16, '\x5a'));
        const double start = clock->now();
        EXPECT_THROW_MSG(esp->sync(), FatalError, c.message);
        // At 4 ms a read, the bound allows fewer than 50 reads before sync() has to give up.
        EXPECT_LT(clock->now() - start, 0.2);
        // The hook has to go before the flush, or a read could bring in new noise. Emptying the
        // input lets the second case start only with its own first bytes.
        port->onRead = nullptr;
        esp->flush_input();
    }
}

TEST_F(ConnectTest, SyncFailsWhenTheExtraAnswersDoNotCome) {
    // Only the reply itself is sent. sync() accepts it, then waits for the first of the seven
    // extra answers and passes on that time-out.
    special[ESPLoader::ESP_SYNC] = [this](const Bytes&) {
        port->queuePacket(response(ESPLoader::ESP_SYNC, 0, okStatus()));
    };
    auto esp = make();
    EXPECT_THROW_MSG(esp->sync(), FatalError, "Timed out waiting for packet header");
}

TEST_F(ConnectTest, UnsupportedAnswerToSyncEndsConnectAtOnce) {
    answerUnsupported(ESPLoader::ESP_SYNC);
    auto esp = make<ESP8266ROM>();
    // An unsupported-command answer is not a time-out: connect() does not retry but lets the error
    // out after a single request, and still ends its progress line.
    EXPECT_THROW(esp->connect(), UnsupportedCommandError);
    EXPECT_EQ(syncs(), 1);
    EXPECT_EQ(console, "Connecting...\n");
}

TEST_F(ConnectTest, PortWithoutModemLinesWarnsOnceAndConnects) {
    port->lineControl = false;
    int sync_requests = 0;
    // Twelve silent requests are more than the ten of one full attempt, so the lines are tried in
    // more than one attempt. The warning must still appear only once.
    answersSync = [&sync_requests] { return ++sync_requests > 12; }; // needs several attempts
    LoaderPtr esp = detect();
    EXPECT_EQ(esp->CHIP_NAME(), "ESP8266");
    std::size_t warnings = 0;
    // Counts every occurrence by searching on from one past the last hit.
    for (std::size_t at = console.find("WARNING: "); at != std::string::npos;
         at = console.find("WARNING: ", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
    // The leading line break shows that the warning starts on a line of its own and not behind the
    // progress marks.
    EXPECT_NE(console.find("\nWARNING: This port cannot drive the DTR and RTS lines"), std::string::npos);
    EXPECT_NE(console.find("download mode by hand"), std::string::npos);
}

TEST_F(ConnectTest, WarningLineEndsTheProgressLineWhenTheFirstSyncSucceeds) {
    port->lineControl = false;
    auto esp = make<ESP8266ROM>();
    esp->connect();
    // "Connecting...\n" is 14 characters long. No mark precedes the line break because the first
    // sync already succeeds, and the check below makes sure that connect() does not end the same
    // line twice.
    EXPECT_EQ(console.substr(0, 14), "Connecting...\n");
    EXPECT_EQ(console.find("\n\n"), std::string::npos) << console;
    EXPECT_EQ(console.back(), '\n');
}

// ---- chip check under an explicitly chosen class ---------------------------

TEST_F(ConnectTest, ChipCheckPassesAndRunsThePostConnectHook) {
    // The magic word of the chosen class, so the check finds a match and no warning is printed.
    regs[MAGIC_ADDR] = 0x00F01D83;
    auto esp = make<TestOnlyOtherFamilyRom>();
    esp->connect();
    EXPECT_EQ(esp->post_connects, 1);
    EXPECT_FALSE(esp->secure_download_mode);
    EXPECT_EQ(console, "Connecting...\n");
}

TEST_F(ConnectTest, ChipOfAnotherKnownFamilyIsRefused) {
    // The fixture's default word belongs to the ESP8266 entry of the detection table, while the
    // chosen class expects another word. A known but different chip is an error, raised before the
    // post-connect hook can run.
    auto esp = make<TestOnlyOtherFamilyRom>();
    EXPECT_THROW_MSG(esp->connect(), FatalError, "This chip is ESP8266 not ESP32. Wrong --chip argument?");
    EXPECT_EQ(esp->post_connects, 0);
}

TEST_F(ConnectTest, ChipOfNoKnownFamilyGivesAWarningAndGoesOn) {
    // A word that neither the chosen class nor the table knows. It could be a newer revision, so
    // connect() only warns, with the word padded to eight hex digits, and keeps the caller's
    // choice.
    regs[MAGIC_ADDR] = 0x0000ABCD;
    auto esp = make<ESP8266ROM>();
    esp->connect();
    EXPECT_EQ(console, "Connecting...\nWARNING: This chip doesn't appear to be a ESP8266 (chip magic value "
                       "0x0000abcd). Probably it is unsupported by this version of romlink.\n");
}

TEST_F(ConnectTest, UnsupportedAnswerToTheChipCheckMeansSecureDownloadMode) {
    // A chip that refuses the register read cannot be checked. connect() takes the refusal as a
    // sign of secure download mode, sets the flag and trusts the chosen class, so the hook still
    // runs.
    answerUnsupported(ESPLoader::ESP_READ_REG);
    auto esp = make<TestOnlyOtherFamilyRom>();
    esp->connect();
    EXPECT_TRUE(esp->secure_download_mode);
    EXPECT_EQ(esp->post_connects, 1);
}

TEST_F(ConnectTest, DetectionSkipsTheChipCheck) {
    // The chip's word does not fit this class, so a check would throw. With detecting set, neither
    // the read nor the hook takes place.
    auto esp = make<TestOnlyOtherFamilyRom>();
    esp->connect("default_reset", 7, /*detecting=*/true);
    EXPECT_EQ(countOf(ESPLoader::ESP_READ_REG), 0);
    EXPECT_EQ(esp->post_connects, 0);
}

// ---- detection ---------------------------------------------------------------

TEST_F(ConnectTest, UnsupportedAnswerDuringDetection) {
    // Here the same refusal is fatal, unlike in a connect() with a chosen class: without the magic
    // word there is nothing to pick a class by.
    answerUnsupported(ESPLoader::ESP_READ_REG);
    EXPECT_THROW_MSG(
        detect(), FatalError,
        "Unsupported Command Error received. Probably this means Secure Download Mode is enabled, "
        "autodetection will not work. Need to manually specify the chip.");
    EXPECT_EQ(console, "Connecting...\nDetecting chip type...\n");
}

TEST_F(ConnectTest, UnknownMagicWord) {
    regs[MAGIC_ADDR] = 0x12345678;
    EXPECT_THROW_MSG(
        detect(), FatalError,
        "Unexpected CHIP magic value 0x12345678. Failed to autodetect chip type. The chip or its ROM "
        "revision is unknown to this version; please report the word 0x12345678 (read at "
        "0x40001000) and your board's name.");
    EXPECT_EQ(console, "Connecting...\nDetecting chip type...\n");
}

TEST_F(ConnectTest, FailedMagicReadPropagatesAndEndsTheLine) {
    special[ESPLoader::ESP_READ_REG] = [this](const Bytes&) {
        // A non-zero first status byte marks a failed command. Both status bytes appear in the
        // message as 0107, and the error reaches the caller unchanged once the open console line
        // has been ended.
        port->queuePacket(response(ESPLoader::ESP_READ_REG, 0, H("01 07")));
    };
    EXPECT_THROW_MSG(detect(), FatalError, "Failed to read register address 40001000 (result was 0107)");
    EXPECT_EQ(console, "Connecting...\nDetecting chip type...\n");
}

TEST_F(ConnectTest, DetectedObjectSetsUpThePortAgain) {
    LoaderPtr esp = detect("default_reset");
    // The plain object and the detected one each set the rate.
    EXPECT_EQ(port->baudsSet, (std::vector<int>{115200, 115200}));
    EXPECT_EQ(port->writeTimeoutValue, 10.0);
}

TEST_F(ConnectTest, DetectionByPathPassesOnThePortsOwnError) {
    EXPECT_THROW(ESPLoader::detect_chip("/dev/no-such-board-here", ESPLoader::ESP_ROM_BAUD, "default_reset",
                                        false, 7, context()),
                 SerialPortError);
    // Opening the port comes before any output, so not even "Connecting..." is printed.
    EXPECT_EQ(console, "");
}

TEST(DetectionTable, Esp8266ComesFirst) {
    const auto& table = ESPLoader::detection_table();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.front().chip_name, "ESP8266");
    EXPECT_EQ(table.front().magic_value, ESP8266_MAGIC);
}

// ---- leaving the loader ------------------------------------------------------

TEST_F(ConnectTest, HardResetPulsesRts) {
    auto esp = make();
    esp->hard_reset();
    const auto& c = timedPort->changes;
    // Two RTS changes, each followed by DTR written again, make four entries. The pulse therefore
    // runs from entry 0 to entry 2.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].line, "RTS=1");
    EXPECT_EQ(c[2].line, "RTS=0");
    EXPECT_NEAR(c[2].time - c[0].time, 0.1, 1e-9);
}

TEST_F(ConnectTest, HardResetWithoutModemLinesWarns) {
    port->lineControl = false;
    auto esp = make();
    esp->hard_reset();
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the output begins with the warning.
    EXPECT_EQ(console.rfind("WARNING: ", 0), 0u);
}

struct SoftResetCase {
    const char* name;
    bool stub;
    bool stay;
    // The opcodes sent, and the word of the flash end command (if any).
    std::vector<uint8_t> ops;
    // Word of the flash end command: 0 asks for a reboot, 1 does not. It is not looked at in cases
    // that send no flash begin.
    uint32_t end_word;
};

class SoftReset : public ConnectTest, public ::testing::WithParamInterface<SoftResetCase> {};

TEST_P(SoftReset, SendsTheLeavingCommands) {
    const SoftResetCase& c = GetParam();
    auto rom = make<ESP8266ROM>();
    LoaderPtr stub;
    // A plain pointer picks the loader to test. The ROM object or the stub keeps ownership, and
    // both live until the end of the test.
    ESPLoader* esp = rom.get();
    if (c.stub) {
        stub = std::make_unique<ESP8266StubLoader>(*rom);
        esp = stub.get();
    }
    esp->soft_reset(c.stay);
    std::vector<uint8_t> ops;
    for (std::size_t i = 0; i < port->packets.size(); ++i)
        ops.push_back(requestOp(i));
    EXPECT_EQ(ops, c.ops);
    if (!ops.empty() && ops[0] == ESPLoader::ESP_FLASH_BEGIN) {
        // Only the first two words, size and block count, are compared. The block size that
        // follows differs between the ROM loader and the stub.
        EXPECT_EQ(requestData(0).substr(0, 8), words({0, 0}));
        EXPECT_EQ(requestData(1), words({c.end_word}));
    }
}

INSTANTIATE_TEST_SUITE_P(Loaders, SoftReset,
                         ::testing::Values(SoftResetCase{"RomStays", false, true, {}, 0},
                                           SoftResetCase{"RomLeaves", false, false, {0x02, 0x04}, 1},
                                           SoftResetCase{"StubStays", true, true, {0x02, 0x04}, 0},
                                           SoftResetCase{"StubRunsUserCode", true, false, {0xD3}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectTest, SoftResetRunUserCodeAwaitsNoAnswer) {
    // The handler swallows the request. If soft_reset() waited for a reply, the port would count a
    // time-out.
    special[ESPLoader::ESP_RUN_USER_CODE] = [](const Bytes&) {};
    auto rom = make<ESP8266ROM>();
    ESP8266StubLoader stub(*rom);
    stub.soft_reset(false); // returns although nothing answers
    EXPECT_EQ(port->timeouts, 0);
}

TEST_F(ConnectTest, SoftResetOfAnotherFamilysStubIsRefused) {
    // A stub that does not belong to the ESP8266 is refused before a packet is sent, so the chip
    // is left as it was.
    auto rom = make();
    TestOnlyStubLoader stub(*rom);
    EXPECT_THROW_MSG(stub.soft_reset(false), FatalError,
                     "Soft resetting is currently only supported on ESP8266");
    EXPECT_TRUE(port->packets.empty());
}

TEST_F(ConnectTest, RunEndsAnEmptyFlashWriteWithTheRebootWord) {
    for (bool reboot : {true, false}) {
        port->packets.clear();
        auto esp = make<ESP8266ROM>();
        esp->run(reboot);
        ASSERT_EQ(port->packets.size(), 2u);
        EXPECT_EQ(requestOp(0), 0x02 /* FLASH_BEGIN */);
        // Size 0, no blocks, block size 0x400, offset 0: nothing is written, and the begin command
        // only opens the way for the end command.
        EXPECT_EQ(requestData(0), words({0, 0, 0x400, 0}));
        // The word is the inverse of the argument: run(true) sends 0 and run(false) sends 1.
        EXPECT_EQ(requestData(1), words({reboot ? 0u : 1u}));
    }
}

} // namespace
