#pragma once
// SLIP framing (RFC 1055) of the bootloader link's packets.
#include <cstddef>

#include "romlink/Clock.h"
#include "romlink/SerialPort.h"
#include "romlink/trace.h"

namespace romlink {

constexpr unsigned char SLIP_END = 0xC0;
constexpr unsigned char SLIP_ESC = 0xDB;
constexpr unsigned char SLIP_ESC_END = 0xDC;
constexpr unsigned char SLIP_ESC_ESC = 0xDD;

// The frame of one packet: END, escaped contents, END.
Bytes slip_frame(const Bytes& packet);

// Longest packet the reader accepts. The largest real packet is a flash block
// of 16 KiB plus its header; a stream that never ends a packet (noise at a
// wrong baud rate) must not grow memory and hold the reader for ever.
constexpr std::size_t SLIP_MAX_PACKET = 1 << 20;

// Cuts the bytes arriving at a port into packets. It takes everything that is
// waiting in one port read and waits for a single byte only when nothing is.
// Any error (time-out, invalid data) drops the partial packet and whatever
// of the chunk was pending; the next packet starts afresh.
class SlipReader {
public:
    SlipReader(SerialPort& port, Tracer& trace) : port_(port), trace_(trace) {}

    // The next packet's unescaped contents (possibly empty). Throws
    // FatalError "Timed out waiting for packet header|content" when the
    // port's read time-out passes without a byte, and FatalError "Invalid
    // head of packet (0x..)" / "Invalid SLIP escape (0xdb, 0x..)" after
    // draining what is waiting at the port; "Invalid packet (longer than
    // 1048576 bytes)" likewise.
    Bytes next_packet();

    // While the host syncs, the line may carry anything but answers: the
    // ROM's boot message at another baud rate, a board printing at its own
    // rate. With a clock given, bytes outside a frame and frames with a
    // broken escape are skipped (traced) instead of failing the read, as
    // long as a packet's head comes within the port's read time-out of the
    // call (noise does not stretch it); then "Timed out waiting for packet
    // header". Without a clock (nullptr), every such byte is invalid data.
    void skip_noise(ClockPtr clock) { noise_clock_ = std::move(clock); }

private:
    [[noreturn]] void invalid_data(const Bytes& chunk, const std::string& message);
    void reset();
    void check_length();

    SerialPort& port_;
    Tracer& trace_;
    bool in_packet_ = false;
    bool in_escape_ = false;
    Bytes partial_;
    Bytes pending_;
    std::size_t pending_pos_ = 0;
    ClockPtr noise_clock_;
};

} // namespace romlink
