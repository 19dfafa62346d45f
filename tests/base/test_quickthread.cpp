// The worker thread and the job launcher: bodies, error channels, records.
#include <QSemaphore>
#include <QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

#include "kestrovFlasher/base/QuickThread.h"
#include "support/LogCapture.h"

namespace {

// Stands in for the window: job methods take the progress channel first.
class Owner : public QObject {
    Q_OBJECT
public:
    QSemaphore entered, release;
    QString seenPath;
    int seenCount = -1;
    // Written by every job that runs blockingJob (two at once in one test),
    // read by the test; the semaphores' hand-over is inside Qt, where the
    // thread checker cannot see it.
    std::atomic<QThread*> bodyThread{nullptr};

    // The jobs are children, deleted with the owner: as the window does, wait
    // for them first, so their ends come before their objects go.
    ~Owner() override {
        for (QuickThread* job : findChildren<QuickThread*>(QString(), Qt::FindDirectChildrenOnly))
            job->waitEnded();
    }

    void blockingJob(const ProgressChannel& progress) {
        bodyThread = QThread::currentThread();
        progress(QStringLiteral("working"), 50);
        entered.release();
        release.acquire();
    }
    void recordingJob(const ProgressChannel& progress, const QString& path, int count) {
        progress(path, count);
        seenPath = path;
        seenCount = count;
    }
    void failingJob(const ProgressChannel&) { throw std::runtime_error("Failed to connect to ESP8266"); }
    void unknownFailure(const ProgressChannel&) { throw 42; }

signals:
    void progressSignal(const QString& text, int percent);
    void errorSignal(const QString& message);
};

// One launcher per method, shared by all owners, as a window class holds them.
auto blockingLauncher = wrap(&Owner::blockingJob);
auto recordingLauncher = wrap(&Owner::recordingJob);
auto failingLauncher = wrap(&Owner::failingJob);
auto unknownLauncher = wrap(&Owner::unknownFailure);

ProgressChannel ignoreProgress() {
    return [](const QString&, int) {};
}

bool hasUnhandledRecord(const testsupport::LogCapture& log) {
    for (const auto& r : log.records())
        if (r.type == QtCriticalMsg && r.category == QLatin1String("kestrovFlasher.utils") &&
            r.message.startsWith(QLatin1String("Unhandled exception")))
            return true;
    return false;
}

} // namespace

TEST(JobLauncher, RunningIsFalseBeforeTrueDuringAndFalseAfterTheBody) {
    Owner owner;
    auto launcher = wrap(&Owner::blockingJob); // a method never called yet
    EXPECT_FALSE(launcher.running());
    EXPECT_EQ(launcher.last(), nullptr);

    QSignalSpy progress(&owner, &Owner::progressSignal);
    QuickThread* thread = launcher(&owner, emitterOf(&owner, &Owner::progressSignal));
    ASSERT_TRUE(owner.entered.tryAcquire(1, 5000));
    EXPECT_TRUE(launcher.running());
    EXPECT_EQ(thread->parent(), &owner);
    EXPECT_EQ(owner.bodyThread.load(), thread);

    owner.release.release();
    ASSERT_TRUE(thread->waitEnded(5000));
    EXPECT_FALSE(launcher.running());
    EXPECT_EQ(launcher.last(), thread); // the record outlives the run

    ASSERT_TRUE(progress.count() == 1 || progress.wait(5000));
    EXPECT_EQ(progress.at(0).at(0).toString(), QStringLiteral("working"));
    EXPECT_EQ(progress.at(0).at(1).toInt(), 50);
}

TEST(JobLauncher, TwoCallsStartTwoThreadsAndTheRecordFollowsTheSecond) {
    Owner owner;
    QuickThread* first = blockingLauncher(&owner, ignoreProgress());
    QuickThread* second = blockingLauncher(&owner, ignoreProgress());
    ASSERT_TRUE(owner.entered.tryAcquire(2, 5000));
    EXPECT_NE(first, second);
    EXPECT_EQ(blockingLauncher.last(), second);

    owner.release.release(); // one of them ends
    QuickThread* ended = nullptr;
    while (!ended) {
        if (first->waitEnded(10))
            ended = first;
        else if (second->waitEnded(10))
            ended = second;
    }
    EXPECT_EQ(blockingLauncher.running(), ended == first);
    owner.release.release();
    ASSERT_TRUE(first->waitEnded(5000) && second->waitEnded(5000));
    EXPECT_FALSE(blockingLauncher.running());
}

TEST(JobLauncher, TheErrorOptionNeverReachesTheBody) {
    Owner owner;
    QSignalSpy errors(&owner, &Owner::errorSignal);
    QuickThread* thread = recordingLauncher(&owner, ignoreProgress(), QStringLiteral("/dev/ttyUSB0"), 7,
                                            OnError{emitterOf(&owner, &Owner::errorSignal)});
    ASSERT_TRUE(thread->waitEnded(5000));
    EXPECT_EQ(owner.seenPath, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(owner.seenCount, 7);
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.count(), 0);
}

TEST(JobLauncher, AFailureGoesToTheGivenChannelAndIsLogged) {
    testsupport::LogCapture log;
    Owner owner;
    QSignalSpy errors(&owner, &Owner::errorSignal);
    QuickThread* thread =
        failingLauncher(&owner, ignoreProgress(), OnError{emitterOf(&owner, &Owner::errorSignal)});
    QSignalSpy ownErrors(thread, &QuickThread::error);
    ASSERT_TRUE(thread->waitEnded(5000));
    ASSERT_TRUE(errors.count() == 1 || errors.wait(5000));
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("Failed to connect to ESP8266"));
    EXPECT_EQ(ownErrors.count(), 0);
    EXPECT_TRUE(hasUnhandledRecord(log));
}

TEST(JobLauncher, WithoutChannelAFailureGoesToTheThreadsOwnSignal) {
    testsupport::LogCapture log;
    Owner owner;
    QSignalSpy windowErrors(&owner, &Owner::errorSignal);
    {
        QuickThread t(nullptr, [] { throw std::runtime_error("disk full"); });
        // A spy appends on the thread that emits; the relay brings the
        // signal to this thread first, so the spy is never fed from the body.
        Owner relay;
        QObject::connect(&t, &QuickThread::error, &relay, &Owner::errorSignal, Qt::QueuedConnection);
        QSignalSpy ownErrors(&relay, &Owner::errorSignal);
        t.start();
        ASSERT_TRUE(t.waitEnded(5000));
        ASSERT_TRUE(ownErrors.count() == 1 || ownErrors.wait(5000));
        EXPECT_EQ(ownErrors.at(0).at(0).toString(), QStringLiteral("disk full"));
    }
    QuickThread* thread = failingLauncher(&owner, ignoreProgress());
    ASSERT_TRUE(thread->waitEnded(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(windowErrors.count(), 0);
    EXPECT_TRUE(hasUnhandledRecord(log));
}

TEST(JobLauncher, AnErrorThatIsNoExceptionClassIsStillCaught) {
    testsupport::LogCapture log;
    Owner owner;
    QSignalSpy errors(&owner, &Owner::errorSignal);
    QuickThread* thread =
        unknownLauncher(&owner, ignoreProgress(), OnError{emitterOf(&owner, &Owner::errorSignal)});
    ASSERT_TRUE(thread->waitEnded(5000));
    ASSERT_TRUE(errors.count() == 1 || errors.wait(5000));
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith(QLatin1String("Unknown error")));
    EXPECT_TRUE(hasUnhandledRecord(log));
}

namespace {
// A watcher that pauses for an hour per round until it is stopped.
class SleepyWatcher : public QuickThread {
public:
    QSemaphore rounds;

protected:
    void target() override {
        do
            rounds.release();
        while (pause(3600 * 1000));
    }
};
} // namespace

TEST(QuickThread, WithoutBodyRunsTargetAndAStopWakesItsPause) {
    SleepyWatcher watcher;
    watcher.start();
    ASSERT_TRUE(watcher.rounds.tryAcquire(1, 5000));
    EXPECT_TRUE(watcher.stop(5000));
    EXPECT_TRUE(watcher.isFinished());
}

TEST(QuickThread, TheDefaultBodyReturnsAtOnce) {
    QuickThread thread;
    QSignalSpy errors(&thread, &QuickThread::error);
    thread.start();
    EXPECT_TRUE(thread.waitEnded(5000));
    EXPECT_EQ(errors.count(), 0);
}

#include "test_quickthread.moc"
