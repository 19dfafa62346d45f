/*
 * Models the flash twice over: as an array of bytes with NOR erase and program rules, and as a
 * chip answering SPI commands. FlashMemory holds the contents and logs its erases, while
 * SpiFlashChip holds only the ID, the status registers and the enable flags. The two share no
 * state, so a status write does not affect what can be programmed.
 */
#include "Flash.h"

#include <algorithm>

namespace vchip {

// Rounds the start down and the end up to sector borders. Offset 0x1800 with length 0x1000 clears
// 0x1000 to 0x3000 and returns 2. An empty or out-of-range request returns 0 and leaves no log
// entry.
uint32_t FlashMemory::eraseCovering(uint32_t offset, uint32_t length) {
    if (length == 0 || offset >= size())
        return 0;
    const uint32_t first = offset / kSectorSize * kSectorSize;
    // Computed in 64 bits because offset + length can pass 2^32; the clamp then brings it back
    // within the chip.
    const uint64_t last =
        std::min<uint64_t>(size(), (uint64_t(offset) + length + kSectorSize - 1) / kSectorSize * kSectorSize);
    std::fill(bytes_.begin() + first, bytes_.begin() + static_cast<std::size_t>(last), '\xFF');
    eraseLog_.push_back({first, static_cast<uint32_t>(last - first)});
    return static_cast<uint32_t>((last - first) / kSectorSize);
}

void FlashMemory::eraseAll() {
    std::fill(bytes_.begin(), bytes_.end(), '\xFF');
    eraseLog_.push_back({0, size()});
}

// Programming 0x3C over 0xF0 leaves 0x30, since bits only go from 1 to 0. Bytes past the end of
// the chip are discarded.
void FlashMemory::program(uint32_t offset, const Bytes& data) {
    const std::optional<uint64_t> dropped =
        dropWritesAt_ ? std::optional<uint64_t>(*dropWritesAt_ / kSectorSize) : std::nullopt;
    for (std::size_t i = 0; i < data.size() && offset + i < bytes_.size(); ++i)
        if (!dropped || (offset + i) / kSectorSize != *dropped)
            bytes_[offset + i] = static_cast<char>(bytes_[offset + i] & data[i]);
}

void FlashMemory::store(uint32_t offset, const Bytes& data) {
    for (std::size_t i = 0; i < data.size() && offset + i < bytes_.size(); ++i)
        bytes_[offset + i] = data[i];
}

Bytes FlashMemory::read(uint32_t offset, uint32_t length) const {
    if (offset >= size())
        return {};
    return bytes_.substr(offset, std::min(length, size() - offset));
}

namespace {
// Yields the exponent of the smallest power of two that holds the size: 0x400000 (4 MiB) gives 22,
// or 0x16.
uint8_t capacityCode(uint32_t size) {
    uint8_t code = 0;
    while ((1u << code) < size)
        ++code;
    return code;
}
constexpr uint8_t kWriteEnableLatch = 0x02;
} // namespace

SpiFlashChip::SpiFlashChip(uint8_t manufacturer, uint8_t memoryType, uint32_t size)
    : jedec_(manufacturer | (uint32_t(memoryType) << 8) | (uint32_t(capacityCode(size)) << 16)) {}

// The live status always changes, but the non-volatile copy follows only under a full write
// enable. After a volatile enable alone, powerCycle therefore brings the old value back.
void SpiFlashChip::writeStatusByte(int index, uint8_t value) {
    const uint32_t shift = 8 * index;
    const uint32_t mask = 0xFFu << shift;
    uint32_t v = value;
    if (index == 0)
        v &= ~uint32_t(kWriteEnableLatch); // WEL is not writable
    status_ = (status_ & ~mask) | (v << shift);
    if (writeEnable_)
        nvStatus_ = (nvStatus_ & ~mask) | (v << shift);
}

uint32_t SpiFlashChip::execute(uint8_t command, const Bytes& mosi) {
    switch (command) {
    case 0x9F: // read JEDEC ID
        return jedec_;
    case 0x05: // read status 1 (with the write-enable latch)
        return (status_ & 0xFF) | (writeEnable_ ? kWriteEnableLatch : 0);
    case 0x35:
        return (status_ >> 8) & 0xFF;
    case 0x15:
        return (status_ >> 16) & 0xFF;
    case 0x06: // write enable
        writeEnable_ = true;
        return 0;
    case 0x50: // volatile status write enable
        volatileEnable_ = true;
        return 0;
    case 0x04: // write disable
        writeEnable_ = false;
        volatileEnable_ = false;
        return 0;
    case 0x01:
    case 0x31:
    case 0x11: {
        if (!writeEnable_ && !volatileEnable_)
            return 0; // ignored, as the flash ignores it
        const int first = command == 0x01 ? 0 : command == 0x31 ? 1 : 2;
        // One command can fill successive registers: 0x01 with two bytes writes the first and
        // second. The enables are cleared only after this loop because writeStatusByte still
        // consults writeEnable_.
        for (std::size_t i = 0; i < mosi.size() && first + i < 3; ++i)
            writeStatusByte(first + static_cast<int>(i), static_cast<uint8_t>(mosi[i]));
        // A status write ends the enable, as on real flash.
        writeEnable_ = false;
        volatileEnable_ = false;
        return 0;
    }
    default:
        return 0xFFFFFFFF; // nothing drives the data line
    }
}

} // namespace vchip
