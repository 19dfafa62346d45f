// Blocking port back ends on Qt: no event loop, everything on the calling
// thread. Waiting is done with Qt's waitFor* calls, which poll the device.
#include "romlink/ports.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <mutex>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace romlink {
namespace {

constexpr double TCP_CONNECT_TIMEOUT = 5.0;
constexpr int DEFAULT_BAUD = 115200;

int to_ms(double seconds) {
    return seconds < 0 ? -1 : static_cast<int>(seconds * 1000.0 + 0.5);
}

std::string text(const QString& s) {
    return s.toStdString();
}

// Whether the user may read and write the device node. Qt reports a port
// that another program has locked or opened exclusively as a permission
// error too; the node's own permissions tell the two apart.
bool nodeAllowsUser(const std::string& path) {
#ifdef Q_OS_UNIX
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
#else
    (void)path;
    return true; // elsewhere an open refused on an existing port means it is in use
#endif
}

// The common blocking read/write logic over a QIODevice.
class QtBlockingPort : public SerialPort {
public:
    std::size_t inWaiting() override {
        poll(0);
        return static_cast<std::size_t>(device().bytesAvailable());
    }

    Bytes read(std::size_t n) override {
        QElapsedTimer timer;
        timer.start();
        bool polled = false;
        while (static_cast<std::size_t>(device().bytesAvailable()) < n) {
            int left = -1;
            if (readTimeout_ >= 0) {
                left = std::max(0, to_ms(readTimeout_) - static_cast<int>(timer.elapsed()));
                // A zero time-out still fetches what the driver holds.
                if (left == 0 && polled)
                    break;
            }
            polled = true;
            if (!poll(left))
                break;
        }
        QByteArray got = device().read(static_cast<qint64>(n));
        return Bytes(got.constData(), static_cast<std::size_t>(got.size()));
    }

    void write(const Bytes& data) override {
        qint64 written = device().write(data.data(), static_cast<qint64>(data.size()));
        if (written != static_cast<qint64>(data.size()))
            throw SerialPortError("Write to " + name() + " failed: " + errorText());
        flush();
    }

    void flush() override {
        QElapsedTimer timer;
        timer.start();
        while (device().bytesToWrite() > 0) {
            int left = -1;
            if (writeTimeout_ >= 0) {
                left = to_ms(writeTimeout_) - static_cast<int>(timer.elapsed());
                if (left <= 0)
                    throw SerialPortError(writeTimedOut());
            }
            if (!device().waitForBytesWritten(left)) {
                checkGone();
                if (writeTimeout_ >= 0 && timer.elapsed() >= to_ms(writeTimeout_))
                    throw SerialPortError(writeTimedOut());
            }
        }
    }

    void setReadTimeout(double seconds) override { readTimeout_ = seconds; }
    double readTimeout() const override { return readTimeout_; }
    void setWriteTimeout(double seconds) override { writeTimeout_ = seconds; }

protected:
    std::string writeTimedOut() const {
        return "Writing to " + name() + " timed out. Unplug and replug the board, then try again.";
    }
    virtual QIODevice& device() = 0;
    virtual std::string errorText() const = 0;
    // Throws when the device has gone (unplugged, connection closed).
    virtual void checkGone() = 0;

    // Fetches what the driver holds, waiting up to ms (-1: no limit) for
    // something new. False when nothing new came.
    bool poll(int ms) {
        bool got = device().waitForReadyRead(ms);
        if (!got)
            checkGone();
        return got;
    }

    double readTimeout_ = BASE_READ_TIMEOUT;
    double writeTimeout_ = -1;
};

class QtSerialPort : public QtBlockingPort {
public:
    explicit QtSerialPort(const std::string& path) : path_(path) {
        port_.setPortName(QString::fromStdString(path));
        port_.setBaudRate(DEFAULT_BAUD);
        if (!port_.open(QIODevice::ReadWrite))
            throw openFailed();
    }

    std::string name() const override { return path_; }
    void resetInputBuffer() override {
        poll(0);
        port_.clear(QSerialPort::Input);
    }
    void resetOutputBuffer() override { port_.clear(QSerialPort::Output); }

    void setDTR(bool state) override {
        if (!port_.setDataTerminalReady(state))
            lineFailed("DTR");
        dtr_ = state;
    }
    void setRTS(bool state) override {
        if (!port_.setRequestToSend(state))
            lineFailed("RTS");
        rts_ = state;
    }
    bool dtr() const override { return dtr_; }
    bool rts() const override { return rts_; }

    void setBaudRate(int baud) override {
        if (!port_.setBaudRate(baud)) {
            std::string why = errorText();
            port_.clearError();
            if (vanished())
                throw SerialPortError(unpluggedText());
            throw SerialPortError("Baud rate " + std::to_string(baud) + " refused on " + path_ + ": " + why);
        }
    }
    int baudRate() const override { return port_.baudRate(); }

protected:
    QIODevice& device() override { return port_; }
    std::string errorText() const override { return text(port_.errorString()); }
    void checkGone() override {
        QSerialPort::SerialPortError e = port_.error();
        if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError ||
            e == QSerialPort::DeviceNotFoundError || e == QSerialPort::PermissionError) {
            if (vanished())
                throw SerialPortError(unpluggedText());
            throw SerialPortError("Serial port " + path_ + " failed: " + errorText() +
                                  ". Check that the board is still plugged in.");
        }
        port_.clearError();
    }

private:
    PortOpenError openFailed() const {
        using Cause = PortOpenError::Cause;
        const std::string start = "Could not open " + path_ + ": ";
        switch (port_.error()) {
        case QSerialPort::DeviceNotFoundError:
            return {start + "there is no such port. Is the board plugged in?", path_, Cause::NotFound};
        case QSerialPort::PermissionError:
            if (nodeAllowsUser(path_))
                return {start + "another program or job holds the port (a serial monitor, a modem manager, "
                                "a second flash). Close it and try again.",
                        path_, Cause::Busy};
            return {start + "permission denied. Join the group that owns the port (often dialout or uucp), "
                            "then log out and in again.",
                    path_, Cause::PermissionDenied};
        default:
            if (!QFileInfo::exists(QString::fromStdString(path_)))
                return {start + "there is no such port. Is the board plugged in?", path_, Cause::NotFound};
            return {start + errorText(), path_, Cause::Other};
        }
    }

    // The device went away under an open port (unplugged, USB reset): its
    // node is gone, or what is left of it is no terminal any more.
    bool vanished() const {
        if (!QFileInfo::exists(QString::fromStdString(path_)))
            return true;
#ifdef Q_OS_UNIX
        const int fd = static_cast<int>(port_.handle());
        return fd >= 0 && !::isatty(fd);
#else
        return false;
#endif
    }
    std::string unpluggedText() const {
        return "Lost the connection to " + path_ +
               ": the board was unplugged or its USB connection was reset. Plug it in again and retry.";
    }

    [[noreturn]] void lineFailed(const char* line) {
        bool unsupported = port_.error() == QSerialPort::UnsupportedOperationError;
        std::string why = errorText();
        port_.clearError();
        if (vanished())
            throw SerialPortError(unpluggedText());
        if (unsupported)
            throw LineControlUnsupported(std::string("Port ") + path_ + " cannot drive " + line);
        throw SerialPortError(std::string("Setting ") + line + " on " + path_ + " failed: " + why);
    }

    std::string path_;
    QSerialPort port_;
    bool dtr_ = false;
    bool rts_ = false;
};

class TcpPort : public QtBlockingPort {
public:
    TcpPort(const std::string& url, const QString& host, quint16 port) : url_(url) {
        {
            // Qt registers the socket's meta types on the first connect; two
            // boards connecting at once race there and it warns on stderr.
            static std::mutex firstConnect;
            std::lock_guard<std::mutex> lock(firstConnect);
            socket_.connectToHost(host, port);
        }
        if (!socket_.waitForConnected(to_ms(TCP_CONNECT_TIMEOUT)))
            throw SerialPortError("Could not connect to " + url + ": " + errorText());
        // Small request packets must not wait for more data to fill a segment.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    std::string name() const override { return url_; }
    void resetInputBuffer() override {
        poll(0);
        socket_.readAll();
    }
    void resetOutputBuffer() override {}

    // A raw TCP link carries no modem lines; resets must be done by hand or
    // by the peer.
    void setDTR(bool) override { throw LineControlUnsupported(url_ + " has no DTR line"); }
    void setRTS(bool) override { throw LineControlUnsupported(url_ + " has no RTS line"); }
    bool dtr() const override { return false; }
    bool rts() const override { return false; }

    // The byte rate is the peer's business; the value is only remembered.
    void setBaudRate(int baud) override { baud_ = baud; }
    int baudRate() const override { return baud_; }

protected:
    QIODevice& device() override { return socket_; }
    std::string errorText() const override { return text(socket_.errorString()); }
    void checkGone() override {
        if (socket_.state() != QAbstractSocket::ConnectedState && socket_.bytesAvailable() == 0)
            throw SerialPortError("Connection " + url_ + " closed: " + errorText());
    }

private:
    std::string url_;
    QTcpSocket socket_;
    int baud_ = DEFAULT_BAUD;
};

SerialPortPtr openSocket(const std::string& url) {
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    int port = parsed.port();
    if (!parsed.isValid() || parsed.host().isEmpty() || port <= 0 || port > 65535)
        throw SerialPortError("Bad socket address " + url + ": expected socket://host:port");
    return std::make_shared<TcpPort>(url, parsed.host(), static_cast<quint16>(port));
}

} // namespace

SerialPortPtr openPort(const std::string& pathOrUrl, double readTimeout) {
    SerialPortPtr port;
    if (pathOrUrl.rfind("socket://", 0) == 0)
        port = openSocket(pathOrUrl);
    else
        port = std::make_shared<QtSerialPort>(pathOrUrl);
    port->setReadTimeout(readTimeout);
    return port;
}

} // namespace romlink
