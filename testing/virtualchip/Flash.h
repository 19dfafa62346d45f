#pragma once
// The board's SPI NOR flash: erased bytes read 0xFF, programming can only
// clear bits (so a write over data that was not erased shows), erase works
// on whole 4 KiB sectors. Also its command side as the SPI controller sees
// it: JEDEC ID and the status registers.
#include <cstdint>
#include <optional>
#include <vector>

#include "romlink/SerialPort.h"

namespace vchip {

using romlink::Bytes;

constexpr uint32_t kSectorSize = 0x1000;

struct ByteRange {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool operator==(const ByteRange& o) const { return offset == o.offset && size == o.size; }
};

class FlashMemory {
public:
    explicit FlashMemory(uint32_t size) : bytes_(size, '\xFF') {}

    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    bool contains(uint32_t offset, uint32_t length) const {
        return offset <= size() && length <= size() - offset;
    }

    // Erases the sectors that hold [offset, offset + length), clamped to the
    // chip. Returns the number of sectors erased.
    uint32_t eraseCovering(uint32_t offset, uint32_t length);
    void eraseAll();
    // NOR programming: each byte becomes old AND new (except in a sector
    // whose writes are dropped).
    void program(uint32_t offset, const Bytes& data);
    // The sector holding this address silently keeps what it holds when it
    // is programmed (nothing: every sector takes its writes).
    void dropWritesAt(std::optional<uint32_t> address) { dropWritesAt_ = address; }
    // Direct preload for tests (no NOR rule).
    void store(uint32_t offset, const Bytes& data);
    Bytes read(uint32_t offset, uint32_t length) const;
    const Bytes& contents() const { return bytes_; }

    // Every erase as it happened (sector-aligned ranges), for inspection.
    const std::vector<ByteRange>& eraseLog() const { return eraseLog_; }

private:
    Bytes bytes_;
    std::vector<ByteRange> eraseLog_;
    std::optional<uint32_t> dropWritesAt_;
};

// The flash chip's answers to SPI commands sent through the controller.
class SpiFlashChip {
public:
    SpiFlashChip(uint8_t manufacturer, uint8_t memoryType, uint32_t size);

    // Runs one command; `mosi` are the bytes after the command byte; returns
    // the bytes clocked back (little-endian into the data word).
    uint32_t execute(uint8_t command, const Bytes& mosi);

    uint32_t jedecId() const { return jedec_; }
    uint32_t status() const { return status_; } // 24 bits, SR1 in bits 0-7
    uint32_t nonVolatileStatus() const { return nvStatus_; }
    void powerCycle() {
        status_ = nvStatus_;
        writeEnable_ = volatileEnable_ = false;
    }

private:
    void writeStatusByte(int index, uint8_t value);

    uint32_t jedec_;
    uint32_t status_ = 0;
    uint32_t nvStatus_ = 0;
    bool writeEnable_ = false;
    bool volatileEnable_ = false;
};

} // namespace vchip
