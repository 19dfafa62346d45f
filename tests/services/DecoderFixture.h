#pragma once
// The virtual decoder's web server in-process, on port 80 of an address of
// its own (loopback has all of 127/8; IPv6 gets a link-local address added
// to lo), so tests running side by side never meet.
#include <QHostAddress>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <memory>

#include "HttpServer.h"
#include "support/LinkLocal.h"

namespace servicestest {

// Starts a server on port 80 of a fresh 127.x.y.z; null when none could be bound.
inline std::unique_ptr<virtualdecoder::DecoderHttpServer> decoderOnLoopback(QString* address) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto* rng = QRandomGenerator::global();
        const QString candidate = QStringLiteral("127.%1.%2.%3")
                                      .arg(rng->bounded(1, 255))
                                      .arg(rng->bounded(0, 256))
                                      .arg(rng->bounded(1, 255));
        auto server = std::make_unique<virtualdecoder::DecoderHttpServer>();
        if (server->listen(QHostAddress(candidate), 80)) {
            *address = candidate;
            return server;
        }
    }
    return nullptr;
}

} // namespace servicestest
