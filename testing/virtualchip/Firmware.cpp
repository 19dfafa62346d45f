/*
 * Plays the application that runs after a flash boot. Booting clears the previous session and
 * prints the configured lines; host bytes are both recorded and fed to the debug mode, whose
 * output returns through printLine.
 */
#include "Firmware.h"

#include "ChipCore.h"

namespace vchip {

DecoderFirmware::DecoderFirmware(ChipCore& core)
    : core_(core), debug_([this](const std::string& line) { printLine(line); }) {}

void DecoderFirmware::boot() {
    received_.clear();
    debug_.reset();
    core_.setUartBaud(kFirmwareBaud);
    core_.spend(core_.config().timing.firmwareBoot);
    for (const std::string& line : core_.config().firmwareBootLines)
        printLine(line);
}

void DecoderFirmware::receive(const Bytes& bytes) {
    received_ += bytes;
    debug_.receive(bytes);
}

void DecoderFirmware::printLine(const std::string& line, bool lineEnd) {
    core_.sendRaw(lineEnd ? line + "\r\n" : line, kFirmwareBaud);
}

} // namespace vchip
