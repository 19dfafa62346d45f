#include "Firmware.h"

#include "ChipCore.h"

namespace vchip {

void DecoderFirmware::boot() {
    received_.clear();
    core_.setUartBaud(kFirmwareBaud);
    core_.spend(core_.config().timing.firmwareBoot);
    for (const std::string& line : core_.config().firmwareBootLines)
        printLine(line);
}

void DecoderFirmware::receive(const Bytes& bytes) {
    // The serial debug mode ("xdebug", file transfer) will parse this.
    received_ += bytes;
}

void DecoderFirmware::printLine(const std::string& line) {
    core_.sendRaw(line + "\r\n", kFirmwareBaud);
}

}  // namespace vchip
