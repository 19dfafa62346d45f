// The serial port watcher: when it reports, what it records, restart().
#include <QSemaphore>
#include <QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kestrovFlasher/devices/PortDetectThread.h"
#include "kestrovFlasher/devices/PortEnumerator.h"
#include "support/PortFixtures.h"
#include "support/QueuedCount.h"

namespace {

using testsupport::port;

// Hands out the scans in order; after the last one it stops the watcher, so
// a test sees every emission once the thread has ended.
struct Script {
    // The enumerator must not be called more often than there are entries: at() throws once next
    // has passed the end.
    std::vector<PortList> scans;
    size_t next = 0;
    PortDetectThread* watcher = nullptr;

    PortList operator()() {
        const PortList scan = scans.at(next++);
        // The stop is requested from inside the last scan, before its list is returned. The
        // watcher still handles that list: the case with a single scan expects one emission.
        if (next == scans.size())
            watcher->requestStop();
        return scan;
    }
};

// Runs the script to its end with no pause between scans.
std::vector<PortList> runScript(Script& script) {
    // The lambda holds the script by reference, so next and watcher live in the caller's object.
    // The watcher can only be filled in after construction, and must be before start(), because
    // the first scan may already be the last and use it.
    PortDetectThread watcher([&script] { return script(); }, nullptr, 0);
    script.watcher = &watcher;
    std::vector<PortList> emitted;
    // With a direct connection the slot runs in the emitting thread and needs no event loop here.
    // The vector has no lock, so it is read only after waitEnded().
    QObject::connect(
        &watcher, &PortDetectThread::portsUpdate, &watcher,
        [&emitted](const PortList& ports) { emitted.push_back(ports); }, Qt::DirectConnection);
    watcher.start();
    EXPECT_TRUE(watcher.waitEnded(5000));
    return emitted;
}

QStringList names(const PortList& ports) {
    QStringList result;
    for (const PortInfo& p : ports)
        result << p.name;
    return result;
}

struct EmissionCase {
    const char* title;
    std::vector<PortList> scans;
    std::vector<size_t> emittedScans; // indices into scans
};

// GoogleTest finds this overload by argument lookup and prints the title instead of the raw bytes
// of the parameter.
void PrintTo(const EmissionCase& c, std::ostream* os) {
    *os << c.title;
}

} // namespace

class PortWatcherEmissions : public ::testing::TestWithParam<EmissionCase> {};

TEST_P(PortWatcherEmissions, ReportsTheCompleteListExactlyWhenNamesChange) {
    Script script{GetParam().scans};
    const auto emitted = runScript(script);
    ASSERT_EQ(emitted.size(), GetParam().emittedScans.size());
    for (size_t i = 0; i < emitted.size(); ++i) {
        // Each emission is compared with the scan that should have caused it, so a right count
        // with a wrong or stale list fails too. The name comparison is sensitive to order.
        const PortList& expected = GetParam().scans.at(GetParam().emittedScans[i]);
        EXPECT_EQ(names(emitted[i]), names(expected)) << "emission " << i;
        ASSERT_EQ(emitted[i].size(), expected.size());
        for (int k = 0; k < expected.size(); ++k)
            EXPECT_EQ(emitted[i][k].description, expected[k].description);
    }
}

const PortInfo ttyS0 = port(QStringLiteral("ttyS0"));
const PortInfo usb0 = port(QStringLiteral("ttyUSB0"), QStringLiteral("CP2102"), 0x10C4, 0xEA60);
// Shares its name with usb0 but differs in description and IDs, which shows that a change is
// judged by names alone.
const PortInfo usb0Other = port(QStringLiteral("ttyUSB0"), QStringLiteral("FT232R"), 0x0403, 0x6001);
const PortInfo usb1 = port(QStringLiteral("ttyUSB1"), QStringLiteral("USB2.0-Serial"), 0x1A86, 0x7523);

// In PluggingInReports, scan 0 reports because it is the first, scan 1 repeats its names, scan 2
// adds ttyUSB0 and reports, and scan 3 is silent again: {0, 2}. The titles become part of the test
// names, so they must be unique and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Scans, PortWatcherEmissions,
    ::testing::Values(EmissionCase{"EmptyMachineReportsOnce", {{}, {}, {}}, {0}},
                      EmissionCase{"FirstScanAlwaysReports", {{ttyS0}}, {0}},
                      EmissionCase{
                          "PluggingInReports", {{ttyS0}, {ttyS0}, {ttyS0, usb0}, {ttyS0, usb0}}, {0, 2}},
                      EmissionCase{"UnpluggingReports", {{ttyS0, usb0}, {ttyS0}}, {0, 1}},
                      EmissionCase{"SameNameOtherDescriptionIsNoChange", {{usb0}, {usb0Other}}, {0}},
                      EmissionCase{"OtherOrderIsAChange", {{usb0, usb1}, {usb1, usb0}}, {0, 1}},
                      EmissionCase{"BackAndForth", {{usb0}, {}, {usb0}, {usb0}}, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(PortWatcher, RestartBeforeTheFirstScanEmitsNothingAfterwardsTheLatestScan) {
    QSemaphore allowScan, scanned;
    std::vector<PortList> scans{{usb0}, {usb0Other}};
    size_t next = 0;
    PortDetectThread* self = nullptr;
    PortDetectThread watcher(
        [&] {
            // Holds the watcher inside its first scan until the test releases it, so the restart()
            // below surely comes before any result.
            allowScan.acquire();
            const PortList scan = scans.at(next++);
            if (next == scans.size())
                self->requestStop();
            scanned.release();
            return scan;
        },
        nullptr, 0);
    self = &watcher;
    QSignalSpy updates(&watcher, &PortDetectThread::portsUpdate);
    watcher.start();

    watcher.restart(); // nothing recorded yet
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(watcher.recorded(), nullptr);

    // Two permits cover both scans; the second scan also requests the stop, so the thread ends by
    // itself.
    allowScan.release(2);
    ASSERT_TRUE(watcher.waitEnded(5000));
    ASSERT_EQ(updates.count(), 1); // the second scan changed no name

    // Works after the thread has ended and emits before it returns, as the count is checked at
    // once. The description FT232R shows that a scan without a name change still replaces the
    // recorded list.
    watcher.restart();
    ASSERT_EQ(updates.count(), 2);
    const auto latest = updates.at(1).at(0).value<PortList>();
    ASSERT_EQ(latest.size(), 1);
    EXPECT_EQ(latest[0].description, QStringLiteral("FT232R"));
}

// Refresh asks the watcher again (restart()) at any time, also during the
// second after a board was plugged in: the scan that reported the board must
// be the recorded one by then, not only after the pause.
TEST(PortWatcher, RestartDuringThePauseAfterAChangeGivesTheNewList) {
    // The slot runs in the watcher's thread for scans and in the test's thread for restart(), so
    // the list needs a lock. These locals are declared before the watcher and therefore outlive
    // it.
    std::mutex lock;
    std::vector<PortList> emitted;
    QSemaphore reported;
    std::atomic<int> scans{0};
    PortDetectThread watcher([&] { return ++scans == 1 ? PortList{ttyS0} : PortList{ttyS0, usb0}; });
    QObject::connect(
        &watcher, &PortDetectThread::portsUpdate, &watcher,
        [&](const PortList& ports) {
            std::lock_guard<std::mutex> locked(lock);
            emitted.push_back(ports);
            if (ports.size() == 2)
                reported.release();
        },
        Qt::DirectConnection);
    watcher.start();
    // The real one-second pause follows the scan that found the board.
    ASSERT_TRUE(reported.tryAcquire(1, 10000));
    // The semaphore is released inside the slot, while the emission is still under way. The list
    // must therefore be recorded before the signal goes out, or this check could see the older
    // one.
    ASSERT_NE(watcher.recorded(), nullptr);
    EXPECT_EQ(names(*watcher.recorded()), QStringList({"ttyS0", "ttyUSB0"}));
    // Called without holding the lock, since the slot takes the same non-recursive mutex in this
    // thread.
    watcher.restart();
    {
        std::lock_guard<std::mutex> locked(lock);
        // One emission for ttyS0, one for the list with the board, and one repeated by restart().
        ASSERT_EQ(emitted.size(), 3u);
        EXPECT_EQ(names(emitted.back()), QStringList({"ttyS0", "ttyUSB0"}));
    }
    EXPECT_TRUE(watcher.stop(5000));
}

TEST(PortWatcher, AFailingEnumerationEndsTheWatcherWithItsMessage) {
    // The exception's what() text arrives as the argument of the error signal, once, and no port
    // list is emitted.
    PortDetectThread watcher([]() -> PortList { throw std::runtime_error("udev is gone"); }, nullptr, 0);
    QSignalSpy errors(&watcher, &QuickThread::error);
    QSignalSpy updates(&watcher, &PortDetectThread::portsUpdate);
    watcher.start();
    ASSERT_TRUE(watcher.waitEnded(5000));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("udev is gone"));
    EXPECT_EQ(updates.count(), 0);
}

TEST(PortWatcher, StopsPromptlyDuringItsPause) {
    PortDetectThread watcher([] { return PortList{}; }); // the real one-second interval
    testsupport::QueuedCount updates(&watcher, &PortDetectThread::portsUpdate);
    watcher.start();
    // Waiting for the first report makes sure the stop comes after a scan rather than before the
    // thread has begun its work.
    ASSERT_TRUE(updates.waitFor(1));
    EXPECT_TRUE(watcher.stop(5000));
}

namespace {

struct ProbeCase {
    const char* title;
    std::vector<std::optional<QByteArray>> summaries; // one per check
    // Zero-based indices of the checks at which the ports are really enumerated.
    std::vector<size_t> enumeratedChecks;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.title;
}

} // namespace

class PortWatcherProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(PortWatcherProbe, EnumeratesOnlyWhenTheSummaryChangesAndOnceMoreAfterwards) {
    const auto& summaries = GetParam().summaries;
    size_t check = 0;
    std::vector<size_t> enumerated;
    PortDetectThread* self = nullptr;
    PortDetectThread watcher(
        [&] {
            // The probe runs first and has already advanced the counter, so the current check is
            // one less.
            enumerated.push_back(check - 1);
            return PortList{ttyS0};
        },
        nullptr, 0);
    self = &watcher;
    watcher.setChangeProbe([&]() -> std::optional<QByteArray> {
        const auto summary = summaries.at(check++);
        // As with the scans, a stop requested during the last check does not cancel it: with no
        // summary at all, check 2 still enumerates.
        if (check == summaries.size())
            self->requestStop();
        return summary;
    });
    QSignalSpy updates(&watcher, &PortDetectThread::portsUpdate);
    watcher.start();
    ASSERT_TRUE(watcher.waitEnded(5000));
    EXPECT_EQ(check, summaries.size());
    EXPECT_EQ(enumerated, GetParam().enumeratedChecks);
    EXPECT_EQ(watcher.enumerations(), static_cast<int>(GetParam().enumeratedChecks.size()));
    EXPECT_EQ(updates.count(), 1); // the names never change
}

// In ChangeEnumeratesTwice, check 0 enumerates as the first, check 1 is skipped, check 2 sees "b",
// check 3 enumerates once more although the summary is steady, and check 4 is skipped. The first
// summary gets no such repeat, nor does one that returns after being lost.
INSTANTIATE_TEST_SUITE_P(
    Summaries, PortWatcherProbe,
    ::testing::Values(
        ProbeCase{"SteadyEnumeratesOnce", {QByteArray("a"), QByteArray("a"), QByteArray("a")}, {0}},
        ProbeCase{"ChangeEnumeratesTwice",
                  {QByteArray("a"), QByteArray("a"), QByteArray("b"), QByteArray("b"), QByteArray("b")},
                  {0, 2, 3}},
        ProbeCase{"ChangesInARow",
                  {QByteArray("a"), QByteArray("b"), QByteArray("c"), QByteArray("c"), QByteArray("c")},
                  {0, 1, 2, 3}},
        ProbeCase{"NoSummaryAlwaysEnumerates", {std::nullopt, std::nullopt, std::nullopt}, {0, 1, 2}},
        ProbeCase{"SummaryLostAndBack",
                  {QByteArray("a"), std::nullopt, QByteArray("a"), QByteArray("a")},
                  {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(SystemPortsFingerprint, IsStableWhileNothingChanges) {
    const auto first = systemPortsFingerprint();
    const auto second = systemPortsFingerprint();
#ifdef Q_OS_LINUX
    // Only Linux must deliver a fingerprint; elsewhere two empty optionals compare equal and pass.
    // The assertion also guards the dereference that follows.
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->isEmpty());
#endif
    EXPECT_EQ(first, second);
}
