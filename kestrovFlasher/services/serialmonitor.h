#pragma once
// Helpers of the serial monitor: how received bytes become paragraphs of the
// output area, and the status texts of its port.
#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTime>
#include <array>

namespace services {

// The monitor's rate until the user picks another.
constexpr int MONITOR_BAUD = 115200;
// The rates the monitor offers. 74880 is the rate at which an ESP8266's
// ROM prints its boot messages (garbage at 115200).
constexpr int ESP8266_BOOT_BAUD = 74880;
constexpr std::array<int, 9> MONITOR_BAUD_RATES = {9600,   19200,  38400,  57600, 74880,
                                                   115200, 230400, 460800, 921600};
// A board that never sends a line feed: past this many pending bytes they
// are shown as a paragraph of their own.
constexpr int MAX_MONITOR_LINE = 4096;
// The output area keeps this many paragraphs; older ones are dropped.
constexpr int MAX_MONITOR_PARAGRAPHS = 100000;

// Cuts received bytes into lines. A line ends with "\n"; every CR and LF at
// its end is removed; it is decoded as UTF-8, bytes that are not valid
// UTF-8 shown as U+FFFD. Bytes after the last "\n" wait for their line end,
// unless they grow past MAX_MONITOR_LINE (cut at a character boundary).
class LineAssembler {
public:
    QStringList feed(const QByteArray& bytes);
    const QByteArray& pending() const { return pending_; }
    void clear() { pending_.clear(); }

private:
    QByteArray pending_;
};

// A received line with the time it arrived in front: "[HH:mm:ss.zzz] line".
QString stampedLine(const QString& line, const QTime& at);

// The status text for a port that would not open.
QString openFailureText(QSerialPort::SerialPortError error, const QString& device);

// The refusal of a serial job while the monitor holds the board's port.
QString monitorHoldsPortText();

// Whether two device texts name the same port ("/dev/ttyUSB0" and "ttyUSB0").
bool samePort(const QString& a, const QString& b);

} // namespace services
