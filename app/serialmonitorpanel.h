#pragma once
// The serial monitor of the Serial Monitor page: its port (the newest one it
// opened), the received bytes that wait for their line end, and what the
// output area, the send field and the connect button do. The window's
// handlers of those widgets forward here; the panel reports through the
// status bar it is given, and through its signals for what belongs to the
// window (a refusal to forget, the save dialog).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

#include "kestrovFlasher/services/serialmonitor.h"

class QAbstractButton;
class QLineEdit;
class QMenu;
class QSerialPort;
class QStatusBar;
class QTextEdit;

class SerialMonitorPanel : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QTextEdit* output = nullptr;              // what the board sent, one paragraph per line
        QLineEdit* input = nullptr;               // the text to send
        QAbstractButton* connectButton = nullptr; // checkable: checked while connected
        QStatusBar* status = nullptr;
    };

    explicit SerialMonitorPanel(const Widgets& widgets, QObject* parent = nullptr);

    // The connect button's two states. Opening clears the output area and
    // what waited for its line end, and replaces the port opened before.
    void open(const QString& device);
    void close();
    // Closes the port without a word (the window goes).
    void release();
    // Sends the input field's text as it is, and empties the field.
    void send();
    // Shows what the port holds (nothing for a port that is not the current one).
    void read(QSerialPort* port);

    // The output area's context menu (deleted when closed): its own entries
    // (copy, select all), then clear, save, timestamps, pause auto-scroll and
    // the baud rate.
    QMenu* menu();
    void clear();
    void setTimestamps(bool on);
    void setScrollPaused(bool paused);
    // The rate of the next connect, and of the open port at once.
    void setBaud(int baud);
    int baud() const { return baud_; }

    // The lines the output area shows, top to bottom.
    QStringList lines() const;
    // Whether the monitor's open port is that device's.
    bool holds(const QString& device) const;
    QSerialPort* port() const { return serial_; }
    // Received bytes that wait for their line end.
    QByteArray pending() const { return assembler_.pending(); }

signals:
    // The user has started something here: a refusal in the status bar is
    // about something else now.
    void actionStarted();
    // The menu's save entry: the window owns the save dialog.
    void saveRequested();

private:
    void appendParagraph(const QString& text);
    // A received line, with the time it arrived in front when time stamps are on.
    void appendLine(const QString& line, const QTime& arrived);

    Widgets w_;
    QSerialPort* serial_ = nullptr; // the newest port
    QString device_;                // what it was opened for
    services::LineAssembler assembler_;
    bool paragraphs_ = false; // the output area holds a paragraph
    int baud_ = services::MONITOR_BAUD;
    bool timestamps_ = false;
    bool scrollPaused_ = false;
};
