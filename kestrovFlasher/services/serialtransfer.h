#pragma once
// The decoder's serial debug-mode file transfer: one file per call, over the
// board's USB-serial port.
//
// Per file: "xdebug" (confirmed by "Debugmodus aktiviert" within two lines),
// "_" (confirmed by "TRANSFER ACTIVE"), the header "PUT <len> <name>\r\n" in
// Latin-1 with len the number of Base64 characters, then the Base64 text in
// segments of 500 characters, stop-and-wait: "SEGMENT OK " moves on,
// "SEGMENT FAIL " sends the segment again, "TRANSFER END" ends; then "x".
//
// The transfer touches no widget: status texts go to a text channel (the
// window's errorSignal), diagnostic lines to the console.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "kestrovFlasher/base/channels.h"
#include "romlink/SerialPort.h"

namespace services {

constexpr int TRANSFER_BAUD = 115200;
constexpr double LINE_TIMEOUT = 1.0; // seconds a line may take
constexpr int SEGMENT_CHARS = 500;
// The sixth empty line in one exchange (about six seconds of silence) ends it.
constexpr int MAX_EMPTY_LINES = 5;
// A segment refused this often in a row ends the transfer.
constexpr int MAX_SEGMENT_TRIES = 10;

struct TransferOutput {
    TextChannel status;  // status bar texts
    TextChannel console; // diagnostic lines; empty: standard output
};

// Why a file name cannot go into the header (it must be Latin-1, without
// control characters, and not empty), or nothing when it can.
std::optional<QString> unsendableName(const QString& filename);

// Opens the board's port for a transfer: 115200 baud, line time-out 1 s.
// Throws romlink::SerialPortError with a message for the user.
romlink::SerialPortPtr openTransferPort(const QString& device);
using PortOpener = std::function<romlink::SerialPortPtr(const QString& device)>;

// Transfers one file over an open port; true on success. The port is left
// open (its owner closes it).
bool upload(romlink::SerialPort& port, const QByteArray& content, const QString& filename,
            const TransferOutput& output);

// Opens the device, transfers, closes the port however the transfer ends.
// A name that cannot be sent is refused (status text, false) before the
// port is opened. size is the content's byte count (not used on the wire).
// Throws romlink::SerialPortError when the port cannot be opened or fails.
bool upload(const QString& device, const QByteArray& content, qint64 size, const QString& filename,
            const TransferOutput& output, const PortOpener& open = openTransferPort);

} // namespace services
