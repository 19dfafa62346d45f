#pragma once
// The decoder firmware the board runs after booting from flash: it prints
// its boot lines, answers its serial console, and speaks the serial debug
// mode (DebugMode.h) through which a host stores files.
#include <map>
#include <string>
#include <vector>

#include "DebugMode.h"
#include "romlink/SerialPort.h"

namespace vchip {

using romlink::Bytes;
class ChipCore;

constexpr int kFirmwareBaud = 115200;

class DecoderFirmware {
public:
    explicit DecoderFirmware(ChipCore& core);

    // Called when the chip has booted from flash.
    void boot();
    // Bytes the host sent while the firmware runs (already at the firmware's rate).
    void receive(const Bytes& bytes);

    const Bytes& received() const { return received_; }
    // Prints one log line (CR LF added unless lineEnd is false), as the firmware's logger does.
    void printLine(const std::string& line, bool lineEnd = true);

    DebugMode& debugMode() { return debug_; }
    const DebugMode& debugMode() const { return debug_; }

private:
    ChipCore& core_;
    Bytes received_;
    DebugMode debug_;
};

} // namespace vchip
