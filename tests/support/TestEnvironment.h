#pragma once
// An Environment for tests: no real ports, no real index addresses, a free
// UDP log port, virtual link time. Tests change what they need.
#include "kestrovFlasher/environment/Environment.h"

namespace testsupport {

inline Environment testEnvironment() {
    Environment env;
    // Port 1 on loopback refuses at once: the index fetch fails fast and quietly.
    env.updateRepository = QStringLiteral("https://127.0.0.1:1/flashinfo/flash.json");
    env.updateSupportFiles = QStringLiteral("https://127.0.0.1:1/flashinfo/supportfiles.json");
    env.logPort = 0; // any free port, so tests can run side by side
    env.enumeratePorts = [] { return PortList{}; };
    env.sysfsRoot.clear(); // the machine's USB devices are none of a test's business
    env.stubImages = [](const std::string&) -> romlink::StubImagePtr { return nullptr; };
    env.linkClock = std::make_shared<romlink::ManualClock>();
    return env;
}

} // namespace testsupport
