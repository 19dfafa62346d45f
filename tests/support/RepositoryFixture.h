#pragma once
// A running virtual release repository for tests that do HTTPS, and HTTP
// settings that trust its CA. Tests using it must run in the private network.
#include <gtest/gtest.h>

#include "ReleaseRepository.h"
#include "kestrovFlasher/net/http.h"
#include "support/NetSandbox.h"

namespace testsupport {

class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(repo.start());
    }

    // Generous bounds: these are limits, not expectations.
    net::HttpSettings trusting() const {
        net::HttpSettings settings;
        settings.extraCaCertificates = repo.caCertificates();
        settings.connectTimeoutMs = 20000;
        settings.idleTimeoutMs = 20000;
        return settings;
    }

    releaserepo::ReleaseRepository repo;
};

// 0, 1, 2, ... 255, 0, ... : a body whose every chunk is told apart by its place.
inline QByteArray patternBytes(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 31 + i / 256);
    return bytes;
}

} // namespace testsupport
