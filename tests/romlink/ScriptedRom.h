#pragma once
// A scripted loader on a ScriptedPort: answers sync requests the way a ROM
// does (eight answers), register reads from a table, and every other command
// with success, with the configured number of status bytes. Tests switch
// individual behaviours off or replace answers for one opcode.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LinkFixture.h"

namespace romtest {

// Records when each modem line changed, on the port's clock.
class TimedLinePort : public ScriptedPort {
public:
    struct Change {
        std::string line; // "DTR=1", "RTS=0"
        double time;
    };
    explicit TimedLinePort(std::shared_ptr<romlink::ManualClock> clock)
        : ScriptedPort(clock), clock_(std::move(clock)) {}
    void setDTR(bool state) override {
        ScriptedPort::setDTR(state);
        changes.push_back({lines.back(), clock_->now()});
    }
    void setRTS(bool state) override {
        ScriptedPort::setRTS(state);
        changes.push_back({lines.back(), clock_->now()});
    }
    std::vector<Change> changes;

private:
    std::shared_ptr<romlink::ManualClock> clock_;
};

class ScriptedRomTest : public LinkTest {
protected:
    static constexpr uint32_t MAGIC_ADDR = 0x40001000;

    ScriptedRomTest() {
        timedPort = std::make_shared<TimedLinePort>(clock);
        port = timedPort;
        port->onPacket = [this](const Bytes& req) { answer(req); };
    }

    std::shared_ptr<TimedLinePort> timedPort;
    // Register values answered to ESP_READ_REG (0 for others).
    std::map<uint32_t, uint32_t> regs;
    // Whether the chip answers sync requests; may look at the request count.
    std::function<bool()> answersSync = [] { return true; };
    int statusBytes = 2;
    // Replaces the answer for one opcode: the packet queued, or none.
    std::map<uint8_t, std::function<void(const Bytes& req)>> special;

    Bytes okStatus() const { return Bytes(static_cast<std::size_t>(statusBytes), '\0'); }

    void answer(const Bytes& req) {
        uint8_t op = static_cast<uint8_t>(req.at(1));
        auto it = special.find(op);
        if (it != special.end()) {
            it->second(req);
            return;
        }
        if (op == romlink::ESPLoader::ESP_SYNC) {
            if (answersSync())
                for (int i = 0; i < 8; ++i)
                    port->queuePacket(response(op, 0, okStatus()));
            return;
        }
        uint32_t value = 0;
        if (op == romlink::ESPLoader::ESP_READ_REG) {
            uint32_t addr = readWord(req.substr(8), 0);
            auto reg = regs.find(addr);
            value = reg == regs.end() ? 0 : reg->second;
        }
        port->queuePacket(response(op, value, okStatus()));
    }

    // The answer of a loader that does not know the command (Secure Download
    // Mode): another opcode, status 1, error 5.
    void answerUnsupported(uint8_t op) {
        special[op] = [this](const Bytes&) { port->queuePacket(response(0x00, 0, H("01 05"))); };
    }

    static uint32_t readWord(const Bytes& data, std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(data.at(at + i));
        return v;
    }

    std::vector<Bytes> requestsWith(uint8_t op) const {
        std::vector<Bytes> out;
        for (const Bytes& p : port->packets)
            if (static_cast<uint8_t>(p.at(1)) == op)
                out.push_back(p.substr(8));
        return out;
    }
    int countOf(uint8_t op) const { return static_cast<int>(requestsWith(op).size()); }
    int lineCount(const std::string& line) const {
        int n = 0;
        for (const std::string& l : port->lines)
            n += l == line;
        return n;
    }
};

} // namespace romtest
