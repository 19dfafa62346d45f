#pragma once
// Byte-level helpers of the chip side: SLIP framing as the chip's UART code
// does it, little-endian words, the block checksum, and what a UART makes of
// bytes sent at a different baud rate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "romlink/SerialPort.h"

namespace vchip {

using romlink::Bytes;

// Frames one packet: C0, escaped contents, C0.
Bytes slipEncode(const Bytes& packet);

// Cuts the received byte stream into packets. Like the ROM's receive loop it
// ignores everything outside a frame, skips empty frames and drops a frame
// that contains an invalid escape.
class SlipDecoder {
public:
    // Appends every packet completed by these bytes to `packets`.
    void feed(const Bytes& bytes, std::vector<Bytes>& packets);
    void reset();

    std::size_t strayBytes() const { return stray_; }
    std::size_t droppedFrames() const { return dropped_; }

private:
    bool inFrame_ = false;
    bool escape_ = false;
    Bytes current_;
    std::size_t stray_ = 0;
    std::size_t dropped_ = 0;
};

uint32_t le32(const Bytes& data, std::size_t offset);
void appendLe32(Bytes& out, uint32_t value);
Bytes le32Words(std::initializer_list<uint32_t> words);

// XOR of the bytes, starting from 0xEF.
uint8_t blockChecksum(const Bytes& data);

// Two UARTs within this relative rate difference still understand each other.
constexpr double kBaudTolerance = 0.03;

bool baudRatesMatch(int a, int b);

// What the receiving UART reads when bytes sent at `sentBaud` arrive at a
// receiver set to `receiverBaud`: the bytes unchanged when the rates match,
// otherwise a deterministic garble of roughly the length the receiver would
// sample. The garble never contains a SLIP delimiter, so it can never pass
// for a frame.
Bytes acrossLine(const Bytes& bytes, int sentBaud, int receiverBaud);

// "0x3ff00050": an address for a message.
std::string hex32(uint32_t value);

// Seconds the bytes take on the line at this rate (8N1: ten bits a byte).
double lineSeconds(std::size_t bytes, int baud);

} // namespace vchip
