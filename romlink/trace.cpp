/*
 * Stamps each message from the clock and hands the finished line to the console callback.
 */
#include "romlink/trace.h"

namespace romlink {

void Tracer::line(const std::string& message) {
    double now = clock_->now();
    double delta = last_trace_ ? now - *last_trace_ : 0.0;
    last_trace_ = now;
    console_(strformat("TRACE +%.3f ", delta) + message + "\n");
}

} // namespace romlink
