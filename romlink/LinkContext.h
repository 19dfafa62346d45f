#pragma once
// What callers inject into a connection (its clock, the stub images, where
// console text goes); inherited by every loader created from another. Small
// on purpose: callers that only hand a context on need not see the link.
#include <functional>
#include <string>

#include "romlink/Clock.h"
#include "romlink/StubImage.h"
#include "romlink/stubs/BuiltinStubs.h"

namespace romlink {

// Receives console text exactly as printed, including "\n".
using ConsoleFn = std::function<void(const std::string&)>;

// Writes console text to stdout and flushes.
ConsoleFn stdoutConsole();

struct LinkContext {
    ClockPtr clock = systemClock();
    StubProvider stubs = builtinStubs();
    ConsoleFn console = stdoutConsole();
};

} // namespace romlink
