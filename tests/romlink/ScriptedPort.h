#pragma once
// An in-process port whose incoming bytes a test scripts, chunk by chunk, and
// which records everything the link does to it.
//
// Incoming bytes are either already waiting (arrive) or queued chunks that
// arrive one at a time while a read waits (queue). A read that finds nothing
// waiting and no queued chunk times out: it advances the clock (when one is
// given) by the read time-out and returns nothing. A queued empty chunk is
// one such time-out.
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "romlink/Clock.h"
#include "romlink/SerialPort.h"

namespace romtest {

using romlink::Bytes;

// Bytes from a list of values: B({0xC0, 0x01}).
Bytes B(std::initializer_list<int> values);
// Bytes from hex text, blanks ignored: H("c0 01 db dc").
Bytes H(const std::string& hex);
// Lower-case hex with a blank between bytes, for readable test failures.
std::string spaced_hex(const Bytes& bytes);

// SLIP frame of a packet (written independently of the link's own framing).
Bytes slip(const Bytes& packet);
// Undoes slip() for one frame; used to decode what the link wrote.
Bytes unslip(const Bytes& frame);
// A response packet: 01, op, length, value, data (not framed).
Bytes response(uint8_t op, uint32_t value, const Bytes& data);
// Little-endian u32 words.
Bytes words(std::initializer_list<uint32_t> values);

class ScriptedPort : public romlink::SerialPort {
public:
    explicit ScriptedPort(romlink::ClockPtr clock = nullptr) : clock_(std::move(clock)) {}

    // ---- script -----------------------------------------------------------
    void arrive(const Bytes& bytes) { waiting_ += bytes; }
    void queue(const Bytes& chunk) { chunks_.push_back(chunk); }
    // Queues the framed packet as one chunk.
    void queuePacket(const Bytes& packet) { queue(slip(packet)); }
    // Called with each packet the link writes (decoded); may queue answers.
    std::function<void(const Bytes& request)> onPacket;
    // Called after each read with its number (1, 2, ...); may let bytes arrive.
    std::function<void(int readCall)> onRead;

    bool lineControl = true;
    bool writeTimeoutSupported = true;
    // setBaudRate throws for this rate.
    int refusedBaud = -1;

    // ---- record -----------------------------------------------------------
    std::vector<Bytes> frames;           // each write call, raw
    std::vector<Bytes> packets;          // each write call, decoded
    std::vector<std::string> lines;      // "DTR=1", "RTS=0" in order
    std::vector<double> readTimeoutsSet; // each setReadTimeout call
    std::vector<int> baudsSet;           // each setBaudRate call
    int readCalls = 0;
    int inputResets = 0;
    int outputResets = 0;
    int timeouts = 0;
    double writeTimeoutValue = -1;
    std::size_t pendingIncoming() const;

    // ---- SerialPort -------------------------------------------------------
    std::string name() const override { return "scripted"; }
    std::size_t inWaiting() override { return waiting_.size(); }
    Bytes read(std::size_t n) override;
    void write(const Bytes& data) override;
    void flush() override {}
    void resetInputBuffer() override;
    void resetOutputBuffer() override { ++outputResets; }
    void setDTR(bool state) override;
    void setRTS(bool state) override;
    bool dtr() const override { return dtr_; }
    bool rts() const override { return rts_; }
    void setBaudRate(int baud) override;
    int baudRate() const override { return baud_; }
    void setReadTimeout(double seconds) override;
    double readTimeout() const override { return readTimeout_; }
    void setWriteTimeout(double seconds) override;

private:
    romlink::ClockPtr clock_;
    Bytes waiting_;
    std::deque<Bytes> chunks_;
    bool dtr_ = false;
    bool rts_ = false;
    int baud_ = 9600;
    double readTimeout_ = 3.0;
};

} // namespace romtest
