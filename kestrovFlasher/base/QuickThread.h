#pragma once
// The worker thread all background work stands on.
//
// A QuickThread runs one body. A body never lets an error leave its thread:
// whatever it throws is put on the thread's error channel as text and logged
// as "Unhandled exception" at error level.
//
// Two uses:
//  - Watchers derive from QuickThread and override target(). Endless watchers
//    loop until stop() asks them to end; they pause with pause(), which wakes
//    at once when a stop is requested.
//  - Jobs: wrap(&Window::method) makes a launcher that starts a new thread
//    per call, with the window as parent, and records the last one so that
//    callers can ask running() before starting another.
//
// C++ has no named arguments: a body's arguments are bound into the launcher
// call in order, and the one named option of a launch, the error channel, is
// passed as a distinct OnError value that the body never sees.
//
//   class MainWindow ... {
//       void flash_board(const ProgressChannel& progress, const QString& port, const QString& source);
//       static inline auto flash_board_job = wrap(&MainWindow::flash_board);
//   };
//   if (!flash_board_job.running())
//       flash_board_job(this, emitterOf(this, &MainWindow::uploadProgress), port, source,
//                       OnError{emitterOf(this, &MainWindow::errorSignal)});
#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QThread>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <tuple>
#include <utility>

#include "kestrovFlasher/base/channels.h"

Q_DECLARE_LOGGING_CATEGORY(lcUtils)

class QuickThread : public QThread {
    Q_OBJECT

public:
    using Body = std::function<void()>;

    // parent goes to QThread. Without a body the thread runs target(); without
    // an error channel failures go to the thread's own error signal.
    explicit QuickThread(QObject* parent = nullptr, Body body = {}, TextChannel errorChannel = {});
    ~QuickThread() override;

    // Asks the body to end and wakes a pending pause(); returns at once.
    void requestStop();
    // requestStop(), then waits up to timeoutMs for the thread to end.
    // Returns whether it has ended; once it has, all the body did comes
    // before the return.
    bool stop(unsigned long timeoutMs);
    // Waits up to timeoutMs (without asking for a stop) for the body to end.
    // Returns whether it has; once it has, all the body did comes before the
    // return, which plain wait() does not show the thread checker.
    bool waitEnded(unsigned long timeoutMs = ULONG_MAX);

signals:
    void error(const QString& message);

protected:
    void run() override;
    // The default body: returns at once. Watchers override it.
    virtual void target();
    // Sleeps up to ms; returns false (at once) when a stop has been requested.
    bool pause(unsigned long ms);
    bool stopRequested() const;
    // Called by requestStop() after the request is recorded, on the caller's
    // thread; a watcher blocked somewhere else than pause() wakes itself here.
    virtual void onStopRequested() {}

private:
    void report(const QString& message, const QString& details);

    Body body_;
    TextChannel errorChannel_;
    // Standard primitives, not QMutex/QWaitCondition: Qt 5 hands a contended
    // QMutex over inside its library, where the thread checker cannot see
    // it, while the pthread calls beneath these are visible to it.
    mutable std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
    bool stopRequested_ = false;
};

// The named error option of a job launch.
struct OnError {
    TextChannel channel;
};

// The launcher of one job method (see wrap()). Owner is the window class; the
// body runs Owner's method on a new thread with the window as the thread's
// parent. The record of the last thread belongs to the launcher, so a static
// launcher per method keeps one record per method, not per window.
template <class Owner, class... Args> class JobLauncher {
public:
    using Method = std::function<void(Owner*, Args...)>;

    explicit JobLauncher(Method method) : method_(std::move(method)) {}

    QuickThread* operator()(Owner* owner, Args... args) {
        return launch(owner, OnError{}, std::move(args)...);
    }
    QuickThread* operator()(Owner* owner, Args... args, OnError error) {
        return launch(owner, std::move(error), std::move(args)...);
    }

    // Whether the thread started last by this launcher still runs.
    bool running() const { return last_ && last_->isRunning(); }
    // The thread started last (null before the first call or once deleted).
    QuickThread* last() const { return last_.data(); }

private:
    QuickThread* launch(Owner* owner, OnError error, Args... args) {
        auto body = [method = method_, owner, bound = std::make_tuple(std::move(args)...)]() mutable {
            std::apply([&](auto&... a) { method(owner, a...); }, bound);
        };
        auto* thread = new QuickThread(owner, std::move(body), std::move(error.channel));
        last_ = thread;
        thread->start();
        return thread;
    }

    Method method_;
    QPointer<QuickThread> last_;
};

// Declares a window method a job: wrap(&MainWindow::flash_board) gives the
// launcher, called as launcher(window, args...) or with a trailing OnError.
template <class Owner, class... Args> JobLauncher<Owner, Args...> wrap(void (Owner::*method)(Args...)) {
    return JobLauncher<Owner, Args...>([method](Owner* owner, Args... args) { (owner->*method)(args...); });
}
