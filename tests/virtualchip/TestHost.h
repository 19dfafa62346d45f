#pragma once
// A deliberately small host for the chip's tests: hand-built request
// packets, its own framing, and a reader that reports what came back. It
// does not share code with the chip, so the two check each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VirtualChip.h"
#include "romlink/Clock.h"
#include "support/PacketBytes.h"

namespace vchiptest {

using romlink::Bytes;

using testsupport::frame;
using testsupport::request;
using testsupport::u32;
using testsupport::wordAt;
using testsupport::words;
using testsupport::xorSum;

inline Bytes blockRequest(uint8_t opcode, const Bytes& block, uint32_t seq) {
    return request(opcode, words({static_cast<uint32_t>(block.size()), seq, 0, 0}) + block, xorSum(block));
}
inline const Bytes& syncPattern() {
    static const Bytes p = Bytes("\x07\x07\x12\x20", 4) + Bytes(32, '\x55');
    return p;
}

struct Response {
    uint8_t opcode = 0;
    uint32_t value = 0;
    Bytes data; // including the status bytes
    Bytes status(int n) const {
        return data.size() >= std::size_t(n) ? data.substr(data.size() - n) : Bytes();
    }
    Bytes body(int n) const {
        return data.size() >= std::size_t(n) ? data.substr(0, data.size() - n) : Bytes();
    }
    bool ok(int n = 2) const { return data.size() >= std::size_t(n) && data[data.size() - n] == 0; }
    bool isUnknownCommandAnswer() const { return opcode == 0 && data.substr(0, 2) == Bytes("\x01\x05", 2); }
};

inline vchip::Config hostCore(vchip::Config config) {
    config.stubRuns = vchip::StubRuns::HostCore;
    return config;
}

class TestHost {
public:
    // The tests upload stand-in stubs of their own, which are no machine
    // code: the board runs its host-built core for them.
    explicit TestHost(vchip::Config config = {})
        : clock(std::make_shared<romlink::ManualClock>()), chip(hostCore(config), clock),
          iram(config.flavour == vchip::Flavour::Esp32 ? 0x40080000 : 0x40100000) {
        port = chip.hostPort();
        port->setReadTimeout(3.0);
    }

    void send(const Bytes& packet) { port->write(frame(packet)); }

    // The next frame, or nothing when the line stays quiet for `timeout`.
    // Bytes outside frames are collected in `noise`.
    std::optional<Bytes> readFrame(double timeout = 3.0) {
        port->setReadTimeout(timeout);
        Bytes current;
        bool inside = false, escape = false;
        for (;;) {
            Bytes b = port->read(1);
            if (b.empty())
                return std::nullopt;
            const char c = b[0];
            if (!inside) {
                if (c == '\xC0')
                    inside = true;
                else
                    noise += c;
            } else if (escape) {
                current += c == '\xDC' ? '\xC0' : '\xDB';
                escape = false;
            } else if (c == '\xDB') {
                escape = true;
            } else if (c == '\xC0') {
                if (current.empty())
                    continue;
                return current;
            } else {
                current += c;
            }
        }
    }

    std::optional<Response> readResponse(double timeout = 3.0) {
        while (auto f = readFrame(timeout)) {
            if (f->size() >= 8 && (*f)[0] == '\x01')
                return Response{static_cast<uint8_t>((*f)[1]), wordAt(*f, 4), f->substr(8)};
        }
        return std::nullopt;
    }

    // Sends the request and returns the first response to its opcode, or the
    // loader's "unknown command" answer (opcode 0, status 01 05).
    Response command(uint8_t opcode, const Bytes& data = {}, uint32_t checksum = 0) {
        send(request(opcode, data, checksum));
        while (auto r = readResponse()) {
            if (r->opcode == opcode || r->isUnknownCommandAnswer())
                return *r;
        }
        ADD_FAILURE() << "no response to opcode " << int(opcode);
        return {};
    }
    Response block(uint8_t opcode, const Bytes& data, uint32_t seq) {
        send(blockRequest(opcode, data, seq));
        auto r = readResponse();
        if (!r) {
            ADD_FAILURE() << "no response to block " << seq;
            return {};
        }
        return *r;
    }

    // The auto-reset sequence; `longTiming` is the slower variant.
    void resetSequence(bool longTiming = false) {
        port->setDTR(false);
        port->setRTS(true);
        port->setDTR(false);
        clock->sleep(longTiming ? 1.3 : 0.1);
        port->setDTR(true);
        port->setRTS(false);
        port->setDTR(true);
        clock->sleep(longTiming ? 0.45 : 0.05);
        port->setDTR(false);
    }

    // Reset into the ROM and sync; returns the number of sync answers.
    int enterRom() {
        resetSequence();
        port->resetInputBuffer();
        noise.clear();
        send(request(0x08, syncPattern()));
        int answers = 0;
        while (auto r = readResponse(0.1))
            answers += r->opcode == 0x08;
        return answers;
    }

    // A small image of one text segment in IRAM, started at its first byte.
    void startStub(const Bytes& text = Bytes(100, '\x11'), uint32_t at = 0) {
        at = at ? at : iram;
        ASSERT_TRUE(command(0x05, words({static_cast<uint32_t>(text.size()), 1, 0x1800, at})).ok());
        ASSERT_TRUE(block(0x07, text, 0).ok());
        ASSERT_TRUE(command(0x06, words({0, at})).ok());
        auto greeting = readFrame();
        ASSERT_TRUE(greeting);
        ASSERT_EQ(*greeting, "OHAI");
    }

    std::shared_ptr<romlink::ManualClock> clock;
    vchip::VirtualChip chip;
    const uint32_t iram; // start of the chip's instruction RAM
    std::shared_ptr<romlink::SerialPort> port;
    Bytes noise;
};

} // namespace vchiptest
