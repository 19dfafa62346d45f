#pragma once
// Time for the bootloader link. The real link sleeps for real; tests with the
// virtual chip hand in a clock that only counts, so a reset sequence with
// half-second pauses costs nothing.
#include <memory>

namespace romlink {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed point, monotonic.
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;
};

using ClockPtr = std::shared_ptr<Clock>;

// The wall clock of the machine.
ClockPtr systemClock();

// A clock whose time moves only when someone sleeps on it or advances it.
// Safe to share between the link and a virtual peer on the same thread.
class ManualClock : public Clock {
public:
    double now() override { return now_; }
    void sleep(double seconds) override {
        if (seconds > 0)
            now_ += seconds;
    }
    void advance(double seconds) { sleep(seconds); }

private:
    double now_ = 1000.0;
};

} // namespace romlink
