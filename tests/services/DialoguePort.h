#pragma once
// A serial port with a scripted decoder behind it: each write is recorded
// and handed to the script, which lets lines arrive in answer. A read that
// finds nothing waiting is a time-out and returns nothing.
#include <functional>
#include <string>
#include <vector>

#include "romlink/SerialPort.h"

namespace servicestest {

using romlink::Bytes;

class DialoguePort : public romlink::SerialPort {
public:
    // Called with every write; may call say() to answer.
    std::function<void(const Bytes& written)> onWrite;

    void say(const std::string& line) { waiting_ += line + "\r\n"; }
    void arrive(const Bytes& bytes) { waiting_ += bytes; }

    std::vector<Bytes> writes;
    Bytes wire() const {
        Bytes all;
        for (const Bytes& w : writes)
            all += w;
        return all;
    }
    int timeouts = 0;
    int flushes = 0;
    std::vector<double> readTimeouts;

    std::string name() const override { return "dialogue"; }
    std::size_t inWaiting() override { return waiting_.size(); }
    Bytes read(std::size_t n) override {
        if (waiting_.empty()) {
            ++timeouts;
            return {};
        }
        const Bytes out = waiting_.substr(0, n);
        waiting_.erase(0, out.size());
        return out;
    }
    void write(const Bytes& data) override {
        writes.push_back(data);
        if (onWrite)
            onWrite(data);
    }
    void flush() override { ++flushes; }
    void resetInputBuffer() override { waiting_.clear(); }
    void resetOutputBuffer() override {}
    void setDTR(bool) override {}
    void setRTS(bool) override {}
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
    void setBaudRate(int baud) override { baud_ = baud; }
    int baudRate() const override { return baud_; }
    void setReadTimeout(double seconds) override {
        readTimeouts.push_back(seconds);
        timeout_ = seconds;
    }
    double readTimeout() const override { return timeout_; }
    void setWriteTimeout(double) override {}

private:
    Bytes waiting_;
    int baud_ = 115200;
    double timeout_ = 1.0;
};

// A decoder that answers as it should: confirmations, one acknowledgement
// per complete segment, TRANSFER END after the last.
struct ScriptedDecoder {
    DialoguePort& port;
    std::size_t length = 0;
    std::size_t received = 0;
    bool inBody = false;
    std::string header;
    // Lines said before every segment answer (chatter of a busy decoder).
    std::vector<std::string> chatter;
    // Segment answers replaced by these lines, in order, while any are left.
    std::vector<std::vector<std::string>> scriptedAnswers;

    explicit ScriptedDecoder(DialoguePort& p) : port(p) {
        port.onWrite = [this](const Bytes& w) { hear(w); };
    }

    void answer(const std::vector<std::string>& lines, bool withChatter = false) {
        if (withChatter)
            for (const auto& c : chatter)
                port.say(c);
        for (const auto& l : lines)
            port.say(l);
    }

    void hear(const Bytes& w) {
        if (w == "xdebug")
            return answer({"Debugmodus aktiviert"});
        if (w == "_")
            return answer({"TRANSFER ACTIVE"});
        if (w == "x")
            return answer({"Debugmodus beendet"});
        if (w.rfind("PUT ", 0) == 0) {
            header = w;
            length = std::stoul(w.substr(4));
            received = 0;
            inBody = length > 0;
            if (!inBody)
                answer({"TRANSFER END"});
            return;
        }
        if (!inBody)
            return;
        if (!scriptedAnswers.empty()) {
            const auto lines = scriptedAnswers.front();
            scriptedAnswers.erase(scriptedAnswers.begin());
            for (const auto& l : lines)
                if (l.rfind("SEGMENT OK ", 0) == 0)
                    received += w.size(); // the script took the segment
            return answer(lines, true);
        }
        received += w.size();
        answer({"SEGMENT OK " + std::to_string(received)}, true);
        if (received >= length) {
            inBody = false;
            answer({"TRANSFER END"});
        }
    }
};

} // namespace servicestest
