#pragma once
// Tests that send anything onto a network (mDNS, UDP broadcasts, HTTP) call
// requirePrivateNetwork() first. It refuses to go on unless the process sits
// in a network namespace whose only interface is loopback, as scripts/netns
// makes it; so nothing a test sends can leave the machine.
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace testsupport {

// /proc/self/net/dev belongs to the calling process's namespace (sysfs may not).
inline std::vector<std::string> networkInterfaces() {
    std::vector<std::string> names;
    std::ifstream dev("/proc/self/net/dev");
    std::string line;
    while (std::getline(dev, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const auto start = line.find_first_not_of(' ');
        names.push_back(line.substr(start, colon - start));
    }
    return names;
}

inline bool inPrivateNetwork() {
    const auto names = networkInterfaces();
    return names.size() == 1 && names[0] == "lo";
}

} // namespace testsupport

// Fails (not skips) the test outside the sandbox: run it through scripts/test.
#define REQUIRE_PRIVATE_NETWORK()                                                                            \
    do {                                                                                                     \
        if (!testsupport::inPrivateNetwork())                                                                \
            GTEST_FAIL() << "network test outside the private namespace; run it through scripts/test";       \
    } while (0)
