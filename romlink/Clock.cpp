/*
 * Supplies one shared clock, created on the first call, that reads the steady clock and blocks the
 * calling thread to sleep; zero or negative times return at once.
 */
#include "Clock.h"

#include <chrono>
#include <thread>

namespace romlink {
namespace {
class SystemClock : public Clock {
public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};
} // namespace

ClockPtr systemClock() {
    static ClockPtr clock = std::make_shared<SystemClock>();
    return clock;
}
} // namespace romlink
