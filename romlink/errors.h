#pragma once
// Errors of the bootloader link. Their messages are what the user finally
// sees in the status bar, so the texts are fixed.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "romlink/SerialPort.h"

namespace romlink {

class ESPLoader;

// Any failure of the link that ends the operation: time-outs, bad framing,
// failure status from the chip, refused arguments.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // "<message> (result was <upper-case hex of result>)"
    static FatalError WithResult(const std::string& message, const Bytes& result);
};

// Bytes on the line that are no packet: outside a frame, or a broken escape
// inside one (noise, another baud rate, a program on the board printing).
class InvalidDataError : public FatalError {
public:
    using FatalError::FatalError;
};

// No attempt to reach the chip's loader succeeded: the chip did not answer
// the sync (not in download mode, no data lines, wrong port).
class ConnectError : public FatalError {
public:
    using FatalError::FatalError;
};

// The connected loader (usually a ROM loader) does not offer the operation.
// Thrown before anything is sent.
class NotImplementedInROMError : public FatalError {
public:
    // "<CHIP_NAME> ROM does not support function <function>."
    NotImplementedInROMError(const ESPLoader& loader, const std::string& function);
    // A fixed text of the caller's choice.
    explicit NotImplementedInROMError(const std::string& message);
};

// The operation does not exist for this chip family at all.
class NotSupportedError : public FatalError {
public:
    // "Function <function> is not supported for <CHIP_NAME>."
    NotSupportedError(const ESPLoader& loader, const std::string& function);
};

// The loader answered a command with "unknown command". Deliberately not a
// FatalError: retry loops that catch FatalError must let it through, since
// retrying cannot help (typically Secure Download Mode).
class UnsupportedCommandError : public std::runtime_error {
public:
    UnsupportedCommandError(const ESPLoader& loader, uint8_t opcode);
    uint8_t opcode() const { return opcode_; }

private:
    uint8_t opcode_;
};

} // namespace romlink
