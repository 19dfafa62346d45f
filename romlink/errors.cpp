/*
 * Builds the fixed texts of the link's exceptions. Constructors that take a loader use it only
 * while formatting, for its chip name or secure download flag, so the finished exception keeps no
 * reference to it and may outlive it.
 */
#include "romlink/errors.h"

#include "romlink/ESPLoader.h"
#include "romlink/hex.h"

namespace romlink {

FatalError FatalError::WithResult(const std::string& message, const Bytes& result) {
    return FatalError(message + " (result was " + hexify(result) + ")");
}

NotImplementedInROMError::NotImplementedInROMError(const ESPLoader& loader, const std::string& function)
    : FatalError(strformat("%s ROM does not support function %s.", loader.CHIP_NAME(), function)) {}

NotImplementedInROMError::NotImplementedInROMError(const std::string& message) : FatalError(message) {}

NotSupportedError::NotSupportedError(const ESPLoader& loader, const std::string& function)
    : FatalError(strformat("Function %s is not supported for %s.", function, loader.CHIP_NAME())) {}

namespace {
// A free function, because the text must be ready before the std::runtime_error base is
// constructed. The %x does not pad: opcode 8 prints as 0x8.
std::string unsupportedCommandText(const ESPLoader& loader, uint8_t opcode) {
    if (loader.secure_download_mode)
        return strformat("This command (0x%x) is not supported in Secure Download Mode", opcode);
    return strformat("Invalid (unsupported) command 0x%x", opcode);
}
} // namespace

UnsupportedCommandError::UnsupportedCommandError(const ESPLoader& loader, uint8_t opcode)
    : std::runtime_error(unsupportedCommandText(loader, opcode)), opcode_(opcode) {}

} // namespace romlink
