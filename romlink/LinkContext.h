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

// What the link tells its caller besides console text, for callers that
// act on it (the console line says the same for people).
enum class LinkEvent {
    // The port drives no DTR/RTS lines: the user must put the board into
    // its download mode by hand.
    NoLineControl,
};
using LinkEventFn = std::function<void(LinkEvent)>;

struct LinkContext {
    ClockPtr clock = systemClock();
    StubProvider stubs = builtinStubs();
    ConsoleFn console = stdoutConsole();
    LinkEventFn events;
};

} // namespace romlink
