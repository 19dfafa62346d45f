#pragma once
// Port back ends of the bootloader link. Each is created on the calling thread
// and used in blocking mode there; none needs an event loop.
#include <string>

#include "romlink/SerialPort.h"

namespace romlink {

// Read time-out a port is opened with, in seconds: what reads outside a
// command (the stub greeting, bulk reads) wait at most. Commands set their own
// for their duration. It equals the default command time-out, so a run of
// default commands never reconfigures the port.
constexpr double BASE_READ_TIMEOUT = 3.0;

// "socket://host:port": raw TCP (a virtual board, a remote board); it has no
// modem lines and no baud rate of its own (the rate is only remembered).
// Anything else: a serial device path, opened with QSerialPort at 115200 8N1.
// Throws SerialPortError when the port cannot be opened.
SerialPortPtr openPort(const std::string& pathOrUrl, double readTimeout = BASE_READ_TIMEOUT);

} // namespace romlink
