#pragma once
// Trace lines of one loader object: "TRACE +<seconds since previous> <text>".
// When tracing is off nothing is formatted at all, so trace arguments such as
// hex dumps cost nothing on the normal path.
#include <functional>
#include <optional>
#include <string>

#include "romlink/Clock.h"
#include "romlink/LinkContext.h"
#include "romlink/hex.h"

namespace romlink {

class Tracer {
public:
    Tracer(bool enabled, ClockPtr clock, ConsoleFn console)
        : enabled_(enabled), clock_(std::move(clock)), console_(std::move(console)) {}

    bool enabled() const { return enabled_; }

    template <class... A> void operator()(const char* fmt, const A&... args) {
        if (!enabled_)
            return;
        line(strformat(fmt, args...));
    }

    // Writes one trace line with the time since this tracer's previous line
    // (0.000 for the first).
    void line(const std::string& message);

private:
    bool enabled_;
    ClockPtr clock_;
    ConsoleFn console_;
    std::optional<double> last_trace_;
};

} // namespace romlink
