// Faults injected while the real window works with the virtual board and the
// virtual release repository: each ends the job within its time-out with a
// status that says what went wrong, no crash, nothing half-written left in
// the cache, and the window takes the next job.
#include <sys/resource.h>

#include <QDir>
#include <QRandomGenerator>
#include <csignal>

#include "FlashRoadFixture.h"

namespace {

// Bytes that do not compress, so an image takes many blocks.
QByteArray noiseImage(int size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng(18);
    for (char& c : data)
        c = static_cast<char>(rng.bounded(256));
    return data;
}

class Faults : public FlashRoad {
protected:
    // The link paced to the job's rate, so a flash takes seconds and a fault
    // injected from the window lands in the middle of it.
    QStringList boardArgs() const override { return {"--throttle-baud", "460800"}; }

    // Starts the flash job for source and waits at most timeoutMs for it to
    // end; returns whether it ended.
    bool flashAndWait(const QString& source, int timeoutMs) {
        reports.clear();
        statuses.clear();
        window->versionBox->setEditText(source);
        window->flashButton->click();
        if (!waitUntil([&] { return !MainWindow::flashJob().running(); }, timeoutMs))
            return false;
        // The job's last word is queued to the window as it ends.
        waitUntil([] { return false; }, 300);
        std::cout << "    status: " << lastStatus().toStdString() << "\n";
        return true;
    }
    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.last(); }
    int cacheFiles() const { return QDir(window->cacheDirectory()).entryList(QDir::Files).size(); }

    // A firmware file the board starts, made of bytes that do not compress.
    QByteArray noiseFirmware(int size) const { return firmwareFile(noiseImage(size)); }
    // A local image of many blocks.
    QString imageFile() {
        const QString path = files.filePath("big.bin");
        testsupport::writeFile(path, noiseFirmware(120 * 1024)); // eight blocks, about 3 s
        return path;
    }
    // Calls inject once, when the n-th report starting with `start` arrives.
    void atReport(const QString& start, int n, std::function<void()> inject) {
        auto seen = std::make_shared<int>(0);
        onReport = [seen, start, n, inject](const QString& text) {
            if (text.startsWith(start) && ++*seen == n)
                inject();
        };
    }
    // Calls inject once, when the n-th block is about to be written.
    void atBlock(int n, std::function<void()> inject) { atReport(QStringLiteral("Writing at"), n, inject); }
};

} // namespace

TEST_F(Faults, BoardUnpluggedInTheMiddleOfAFlash) {
    selectRow(0);
    const QString image = imageFile();
    const QString address = board->url();
    atBlock(3, [this] { board.reset(); }); // the board's program ends: its port goes away
    ASSERT_TRUE(flashAndWait(image, 30000)) << "still running; last status: " << lastStatus().toStdString();
    // Depending on where the link is, the read or the write meets the end.
    EXPECT_TRUE(lastStatus().contains(address) &&
                (lastStatus().contains(" closed") || lastStatus().contains(" failed")))
        << lastStatus().toStdString();
    onReport = nullptr;

    // The next press meets the missing port and says so.
    ASSERT_TRUE(flashAndWait(image, 30000));
    EXPECT_TRUE(lastStatus().startsWith("Could not connect to " + address)) << lastStatus().toStdString();
}

TEST_F(Faults, ChipFallsSilentInTheMiddleOfAWrite) {
    selectRow(0);
    const QString image = imageFile();
    atBlock(3, [this] { ASSERT_EQ(board->control("fault silent"), QStringLiteral("ok")); });
    ASSERT_TRUE(flashAndWait(image, 60000)) << "still running; last status: " << lastStatus().toStdString();
    EXPECT_EQ(lastStatus(), QStringLiteral("Timed out waiting for packet header"));
    onReport = nullptr;

    // Once the chip answers again, the same flash goes through.
    ASSERT_EQ(board->control("fault clear"), QStringLiteral("ok"));
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    ASSERT_TRUE(flashAndWait(image, 60000));
    EXPECT_TRUE(lastStatus().startsWith("Finished in ")) << lastStatus().toStdString();
}

// Noise on the line while the host syncs, as from a board that prints at
// another baud rate: bursts of bytes that never start a frame, between the
// chip's answers. Noise that ends once the loader listens (a boot message)
// is synced through and the flash is exact; noise that never stops ends the
// job with advice once the link, synced, finds it in the answers.
TEST_F(Faults, NoiseOnTheLineDuringSync) {
    selectRow(0);
    const QString image = imageFile();
    const QByteArray content = noiseFirmware(120 * 1024);
    struct Case {
        const char* what;
        const char* fault;
        bool flashes;
        int timeoutMs;
    };
    const Case cases[] = {
        {"noise until the loader listens", "fault noise until-sync", true, 60000},
        {"noise that never stops", "fault noise", false, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(board->control("fault clear"), QStringLiteral("ok"));
        ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
        const auto syncs = [this] { return board->control("status").section("syncs=", 1).toInt(); };
        const int syncsBefore = syncs();
        // On before the press, as a boot message is: set once the job says
        // "Connecting...", it could come after the loader had already synced
        // on a slow machine, and then never end.
        ASSERT_EQ(board->control(QString::fromLatin1(c.fault)), QStringLiteral("ok"));
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(flashAndWait(image, c.timeoutMs))
            << "still running; last status: " << lastStatus().toStdString();
        std::cout << "    took " << timer.elapsed() << " ms\n";
        if (c.flashes) {
            EXPECT_TRUE(lastStatus().startsWith("Finished in ")) << lastStatus().toStdString();
            EXPECT_EQ(board->flash(0, content.size()), content);
            // The answers to the first sync request were found in the noise.
            EXPECT_EQ(syncs() - syncsBefore, 1);
        } else {
            EXPECT_TRUE(
                lastStatus().startsWith("The board sent bytes that are no answers of its loader while "
                                        "connecting to the board: noise on the line"))
                << lastStatus().toStdString();
            EXPECT_TRUE(lastStatus().contains("(Invalid head of packet (0x")) << lastStatus().toStdString();
        }
    }
    // Once the line is quiet again the next flash goes through.
    ASSERT_EQ(board->control("fault clear"), QStringLiteral("ok"));
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    ASSERT_TRUE(flashAndWait(image, 60000));
    EXPECT_TRUE(lastStatus().startsWith("Finished in ")) << lastStatus().toStdString();
    EXPECT_EQ(board->flash(0, content.size()), content);
}

TEST_F(Faults, DownloadsThatFailLeaveNothingInTheCacheAndNeverTouchTheBoard) {
    selectRow(0);
    const QByteArray image = noiseImage(100 * 1024);
    struct Case {
        const char* what;
        qint64 cutAfter, stallAfter;
        bool untrusted;
        int timeoutMs;
    };
    const Case cases[] = {
        {"cut at half", image.size() / 2, -1, false, 20000},
        {"stalled at half", -1, image.size() / 2, false, 60000}, // the idle time-out is 30 s
        {"certificate of an unknown CA", -1, -1, true, 20000},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        releaserepo::Resource resource;
        resource.body = image;
        resource.cutAfter = c.cutAfter;
        resource.stallAfter = c.stallAfter;
        const QString path = QStringLiteral("/releases/fault-%1.bin").arg(n++);
        repo.put(path, resource);
        repo.setUntrusted(c.untrusted);
        ASSERT_TRUE(flashAndWait(repo.url(path), c.timeoutMs))
            << "last status: " << lastStatus().toStdString();
        repo.setUntrusted(false);
        EXPECT_TRUE(lastStatus().startsWith("Request to " + repo.url(path) + " failed: "))
            << lastStatus().toStdString();
        EXPECT_FALSE(statuses.contains("Connecting...")) << statuses.join(" | ").toStdString();
        EXPECT_EQ(cacheFiles(), 0);
    }
}

// A full disk under the cache: the process may write at most 64 KiB into any
// file (RLIMIT_FSIZE; writes past it fail with EFBIG instead of the signal),
// which the test can set without root, unlike a small file system.
TEST_F(Faults, AFullDiskUnderTheCacheFailsTheDownloadCleanly) {
    selectRow(0);
    const QString path = QStringLiteral("/releases/full-disk.bin");
    repo.put(path, noiseFirmware(300 * 1024));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ended = flashAndWait(repo.url(path), 20000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    ASSERT_TRUE(ended) << "last status: " << lastStatus().toStdString();
    EXPECT_TRUE(lastStatus().startsWith("Cannot write ") && lastStatus().endsWith("File too large"))
        << lastStatus().toStdString();
    EXPECT_FALSE(statuses.contains("Connecting..."));
    EXPECT_EQ(cacheFiles(), 0);

    // With room again the same download goes through.
    ASSERT_TRUE(flashAndWait(repo.url(path), 60000));
    EXPECT_TRUE(lastStatus().startsWith("Finished in ")) << lastStatus().toStdString();
}
