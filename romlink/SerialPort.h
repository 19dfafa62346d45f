#pragma once
// The byte pipe the bootloader link talks through. The link owns no thread and
// no event loop: every call blocks on the caller's thread for at most the
// time-out that is set.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace romlink {

// Raw bytes. std::string keeps slicing and appending cheap and readable.
using Bytes = std::string;

// An error of the port itself (missing device, access denied, unplugged, write
// time-out). It is handed to callers unchanged.
class SerialPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port could not be opened, and why: callers turn the cause into advice
// (plug the board in, join a group, close the program that holds it).
class PortOpenError : public SerialPortError {
public:
    enum class Cause {
        NotFound,         // no such device
        PermissionDenied, // the device node's permissions refuse this user
        Busy,             // the user may open it, but another program or job holds it
        Other,
    };
    PortOpenError(const std::string& message, std::string path, Cause cause)
        : SerialPortError(message), path_(std::move(path)), cause_(cause) {}
    const std::string& path() const { return path_; }
    Cause cause() const { return cause_; }

private:
    std::string path_;
    Cause cause_;
};

// The port cannot drive a modem control line (a pty, a raw TCP link, some
// adapters). Callers that reset the chip treat it as "reset by hand".
class LineControlUnsupported : public SerialPortError {
public:
    using SerialPortError::SerialPortError;
};

// The port type has no write time-out.
class WriteTimeoutUnsupported : public SerialPortError {
public:
    using SerialPortError::SerialPortError;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Name or address the port was opened with (for messages).
    virtual std::string name() const = 0;

    // Bytes that can be read at once without waiting.
    virtual std::size_t inWaiting() = 0;
    // Reads up to n bytes: returns as soon as n bytes have arrived, or when the
    // read time-out has passed with whatever arrived (possibly nothing).
    virtual Bytes read(std::size_t n) = 0;
    // Writes all bytes, waiting at most the write time-out.
    virtual void write(const Bytes& data) = 0;
    // Waits until everything written has left the port.
    virtual void flush() = 0;
    // Discards what has been received and not read / written and not sent.
    virtual void resetInputBuffer() = 0;
    virtual void resetOutputBuffer() = 0;

    // Modem control lines. Throw LineControlUnsupported where impossible.
    virtual void setDTR(bool state) = 0;
    virtual void setRTS(bool state) = 0;
    virtual bool dtr() const = 0;
    virtual bool rts() const = 0;

    // Throws SerialPortError when the driver refuses the rate.
    virtual void setBaudRate(int baud) = 0;
    virtual int baudRate() const = 0;

    // Time-outs in seconds; a negative value means "wait without limit".
    virtual void setReadTimeout(double seconds) = 0;
    virtual double readTimeout() const = 0;
    // Throws WriteTimeoutUnsupported when the port type has none.
    virtual void setWriteTimeout(double seconds) = 0;
};

using SerialPortPtr = std::shared_ptr<SerialPort>;

} // namespace romlink
