/*
 * Builds and decodes the byte strings the link tests exchange, and plays the serial port in
 * memory. A write keeps the raw frame, decodes it with unslip and hands the packet to onPacket,
 * which can queue answers for later reads. A read serves bytes from waiting_ and takes the next
 * chunk from chunks_ only once waiting_ is empty. Setters record their calls after any refusal has
 * been thrown, so the records hold accepted calls only.
 */
#include "ScriptedPort.h"

#include <stdexcept>

namespace romtest {

Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

Bytes H(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ' && c != '\n')
            digits.push_back(c);
    if (digits.size() % 2)
        throw std::invalid_argument("odd number of hex digits: " + hex);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string spaced_hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable keeps c >> 4 within 0 to 15; a signed FF would give a negative
    // index.
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

Bytes slip(const Bytes& packet) {
    Bytes out(1, '\xC0');
    for (char c : packet) {
        // Escaping leaves C0 only at the two ends: 01 C0 becomes C0 01 DB DC C0.
        if (c == '\xC0')
            out += "\xDB\xDC";
        else if (c == '\xDB')
            out += "\xDB\xDD";
        else
            out.push_back(c);
    }
    out.push_back('\xC0');
    return out;
}

Bytes unslip(const Bytes& frame) {
    // The size check keeps a lone C0 from counting as both the opening and the closing mark.
    if (frame.size() < 2 || frame.front() != '\xC0' || frame.back() != '\xC0')
        throw std::invalid_argument("not one SLIP frame: " + spaced_hex(frame));
    Bytes out;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        char c = frame[i];
        if (c == '\xC0')
            throw std::invalid_argument("unescaped C0 inside frame: " + spaced_hex(frame));
        if (c != '\xDB') {
            out.push_back(c);
            continue;
        }
        // A DB just before the closing mark picks up that C0 here and ends as a bad escape.
        char next = frame.at(++i);
        if (next == '\xDC')
            out.push_back('\xC0');
        else if (next == '\xDD')
            out.push_back('\xDB');
        else
            throw std::invalid_argument("bad escape in frame: " + spaced_hex(frame));
    }
    return out;
}

Bytes words(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

Bytes response(uint8_t op, uint32_t value, const Bytes& data) {
    Bytes out = B({0x01, op, static_cast<int>(data.size() & 0xFF), static_cast<int>(data.size() >> 8)});
    out += words({value});
    out += data;
    return out;
}

std::size_t ScriptedPort::pendingIncoming() const {
    std::size_t n = waiting_.size();
    for (const Bytes& c : chunks_)
        n += c.size();
    return n;
}

Bytes ScriptedPort::read(std::size_t n) {
    ++readCalls;
    // At most one chunk moves per call, so a read asking for more than the chunk holds gets a
    // short result.
    if (waiting_.empty() && !chunks_.empty()) {
        waiting_ = chunks_.front();
        chunks_.pop_front();
    }
    if (waiting_.empty()) {
        ++timeouts;
        if (clock_)
            clock_->sleep(readTimeout_);
        return {};
    }
    Bytes out = waiting_.substr(0, n);
    waiting_.erase(0, out.size());
    // Bytes that arrive in this hook are left for the next read, as out is already cut. A
    // timed-out read returned earlier: it counts in readCalls but does not reach the hook.
    if (onRead)
        onRead(readCalls);
    return out;
}

void ScriptedPort::write(const Bytes& data) {
    // The raw frame is stored before decoding, so it stays on record even when unslip throws
    // because the call was not exactly one frame.
    frames.push_back(data);
    packets.push_back(unslip(data));
    if (onPacket)
        onPacket(packets.back());
}

void ScriptedPort::resetInputBuffer() {
    ++inputResets;
    // Chunks still queued survive the reset; they stand for bytes that have not arrived yet.
    waiting_.clear();
}

void ScriptedPort::setDTR(bool state) {
    if (!lineControl)
        throw romlink::LineControlUnsupported("scripted port has no modem lines");
    dtr_ = state;
    lines.push_back(std::string("DTR=") + (state ? "1" : "0"));
}

void ScriptedPort::setRTS(bool state) {
    if (!lineControl)
        throw romlink::LineControlUnsupported("scripted port has no modem lines");
    rts_ = state;
    lines.push_back(std::string("RTS=") + (state ? "1" : "0"));
}

void ScriptedPort::setBaudRate(int baud) {
    if (baud == refusedBaud)
        throw romlink::SerialPortError("baud rate refused");
    baud_ = baud;
    baudsSet.push_back(baud);
}

void ScriptedPort::setReadTimeout(double seconds) {
    readTimeout_ = seconds;
    readTimeoutsSet.push_back(seconds);
}

void ScriptedPort::setWriteTimeout(double seconds) {
    if (!writeTimeoutSupported)
        throw romlink::WriteTimeoutUnsupported("scripted port has no write time-out");
    writeTimeoutValue = seconds;
}

} // namespace romtest
