#pragma once
// Counts a worker's signal on the test's thread. A QSignalSpy appends on the
// thread that emits, which races the test reading it while the worker runs;
// this hears the signal queued, so the count only changes on the test's thread.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

namespace testsupport {

class QueuedCount {
public:
    template <class Sender, class Signal> QueuedCount(Sender* sender, Signal signal) {
        QObject::connect(
            sender, signal, &context_, [this] { ++count_; }, Qt::QueuedConnection);
    }

    int count() const { return count_; }

    // Runs the event loop until the signal has come at least n times, or ms
    // have passed; returns whether it came.
    bool waitFor(int n, int ms = 5000) {
        QTimer tick; // wakes the loop, which otherwise waits for an event
        tick.start(20);
        const QDeadlineTimer deadline(ms);
        while (count_ < n && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return count_ >= n;
    }

private:
    QObject context_;
    int count_ = 0;
};

} // namespace testsupport
