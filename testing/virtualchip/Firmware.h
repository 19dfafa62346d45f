#pragma once
// The decoder firmware the board runs after booting from flash. For now it
// prints its boot lines and keeps what it receives; its serial debug mode
// (the line-based file transfer) plugs in at receive().
#include <string>
#include <vector>

#include "romlink/SerialPort.h"

namespace vchip {

using romlink::Bytes;
class ChipCore;

constexpr int kFirmwareBaud = 115200;

class DecoderFirmware {
public:
    explicit DecoderFirmware(ChipCore& core) : core_(core) {}

    // Called when the chip has booted from flash.
    void boot();
    // Bytes the host sent while the firmware runs (already at the firmware's rate).
    void receive(const Bytes& bytes);

    const Bytes& received() const { return received_; }
    // Prints one log line (CR LF added), as the firmware's logger does.
    void printLine(const std::string& line);

private:
    ChipCore& core_;
    Bytes received_;
};

}  // namespace vchip
