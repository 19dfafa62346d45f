/*
 * Runs one serial port for a text area: bytes the port delivers go through read() into a line
 * assembler, and complete lines become paragraphs of the output area. open() replaces the port and
 * ties the new one's signals to read() and to the handling of a lost connection. serial_ still
 * points to the port after it is closed, so a check for a connection needs isOpen() as well.
 * paragraphs_ tells an empty area from one that holds a received empty line, and has to change
 * together with the document.
 */
#include "app/serialmonitorpanel.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSerialPort>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "kestrovFlasher/base/windowtext.h"

SerialMonitorPanel::SerialMonitorPanel(const Widgets& widgets, QObject* parent)
    : QObject(parent), w_(widgets) {
    // Hours of output must not slow the window down: old paragraphs go.
    w_.output->document()->setMaximumBlockCount(services::MAX_MONITOR_PARAGRAPHS);
    w_.output->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w_.output, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu()->popup(w_.output->viewport()->mapToGlobal(at)); });
}

void SerialMonitorPanel::open(const QString& device) {
    clear();
    assembler_.clear();
    if (device.isEmpty()) {
        w_.status->showMessage(WindowText::tr("No device selected."));
        return;
    }
    if (serial_) {
        serial_->close();
        // Deleted from the event loop, since a signal of the old port may still be under way. Its
        // handlers compare their own port with serial_, so they do nothing once the new one is in
        // place.
        serial_->deleteLater();
    }
    serial_ = new QSerialPort(device, this);
    serial_->setBaudRate(baud_);
    device_ = device;
    connect(serial_, &QSerialPort::readyRead, this, [this, port = serial_] { read(port); });
    // A port that has gone (board unplugged) fails every read for as long as
    // it stays open, over and over: close it and say so, instead of spinning
    // and showing "connected" to nothing.
    connect(serial_, &QSerialPort::errorOccurred, this,
            [this, port = serial_](QSerialPort::SerialPortError error) {
                const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
                if (!gone || port != serial_ || !port->isOpen())
                    return;
                // What came before the loss stays: the bytes still unread,
                // and a last line the board never ended (often the one
                // that tells why it went away).
                read(port);
                // The order matters: a closed port gives up no more bytes, so it is read first,
                // and what the assembler holds after that is only the line without an end.
                if (!assembler_.pending().isEmpty()) {
                    const QString rest = QString::fromUtf8(assembler_.pending());
                    assembler_.clear();
                    appendLine(rest, QTime::currentTime());
                }
                port->close();
                w_.connectButton->setChecked(false);
                w_.status->showMessage(
                    WindowText::tr("The connection to %1 was lost. Is the board still plugged in? "
                                   "Disconnected: plug it in again and press Connect.")
                        .arg(device_));
            });
    if (!serial_->open(QIODevice::ReadWrite))
        w_.status->showMessage(services::openFailureText(serial_->error(), device));
    else if (baud_ == services::MONITOR_BAUD)
        w_.status->showMessage(WindowText::tr("Connected."));
    else
        w_.status->showMessage(WindowText::tr("Connected at %1 baud.").arg(baud_));
}

void SerialMonitorPanel::close() {
    if (serial_) {
        serial_->close();
        w_.status->showMessage(WindowText::tr("Disconnected."));
    }
}

void SerialMonitorPanel::release() {
    if (serial_)
        serial_->close();
}

// Feeds what has arrived to the assembler, which gives back complete lines; the rest stays in it
// until a later read. Lines that arrive together get the same time.
void SerialMonitorPanel::read(QSerialPort* port) {
    if (!port || port != serial_)
        return; // a replaced port's last bytes
    const QTime now = QTime::currentTime();
    for (const QString& line : assembler_.feed(port->readAll()))
        appendLine(line, now);
}

// The stamp becomes part of the paragraph's text, so lines() returns it too, and switching stamps
// on or off leaves the paragraphs already shown as they are.
void SerialMonitorPanel::appendLine(const QString& line, const QTime& arrived) {
    appendParagraph(timestamps_ ? services::stampedLine(line, arrived) : line);
}

void SerialMonitorPanel::appendParagraph(const QString& text) {
    // As plain text: what a board writes is never read as markup.
    QScrollBar* bar = w_.output->verticalScrollBar();
    // Taken before the insertion, which can raise the maximum: with the bar at 200 of 200, a new
    // line may make it 215, and the comparison would then fail though the user was at the end.
    const bool follow = !scrollPaused_ && bar->value() == bar->maximum();
    QTextCursor cursor(w_.output->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is begun before each paragraph but the first, so there is no extra empty block
    // for lines() to report.
    if (paragraphs_)
        cursor.insertBlock();
    paragraphs_ = true;
    cursor.insertText(text);
    if (follow)
        bar->setValue(bar->maximum());
}

// Nothing is added to the text, not even a line end. Without an open port the field keeps its
// text, so it can be sent after connecting.
void SerialMonitorPanel::send() {
    if (!serial_ || !serial_->isOpen()) {
        w_.status->showMessage(WindowText::tr("Not connected. Select the board and press Connect first."));
        return;
    }
    const QByteArray bytes = w_.input->text().toUtf8();
    if (!bytes.isEmpty())
        serial_->write(bytes);
    w_.input->clear();
}

bool SerialMonitorPanel::holds(const QString& device) const {
    return serial_ && serial_->isOpen() && !device.isEmpty() && services::samePort(device_, device);
}

// ---- context menu -------------------------------------------------------------

QMenu* SerialMonitorPanel::menu() {
    // The output area's own entries (copy, select all) stay first.
    QMenu* menu = w_.output->createStandardContextMenu();
    // The flags are passed again because setParent() without them would clear the popup flag and
    // make the menu a plain child inside the output area.
    menu->setParent(w_.output, menu->windowFlags());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    const bool shown = !lines().isEmpty();
    menu->addAction(WindowText::tr("Clear"), this, &SerialMonitorPanel::clear)->setEnabled(shown);
    menu->addAction(WindowText::tr("Save to file..."), this, &SerialMonitorPanel::saveRequested)
        ->setEnabled(shown);
    QAction* stamps = menu->addAction(WindowText::tr("Timestamps"));
    stamps->setCheckable(true);
    stamps->setChecked(timestamps_);
    connect(stamps, &QAction::toggled, this, &SerialMonitorPanel::setTimestamps);
    QAction* pause = menu->addAction(WindowText::tr("Pause auto-scroll"));
    pause->setCheckable(true);
    pause->setChecked(scrollPaused_);
    connect(pause, &QAction::toggled, this, &SerialMonitorPanel::setScrollPaused);

    QMenu* rates = menu->addMenu(WindowText::tr("Baud rate (%1)").arg(baud_));
    auto* group = new QActionGroup(rates);
    for (const int rate : services::MONITOR_BAUD_RATES) {
        QString text = QString::number(rate);
        if (rate == services::ESP8266_BOOT_BAUD)
            text = WindowText::tr("%1 (ESP8266 boot messages)").arg(rate);
        else if (rate == services::MONITOR_BAUD)
            text = WindowText::tr("%1 (default)").arg(rate);
        QAction* choice = rates->addAction(text);
        choice->setData(rate);
        choice->setCheckable(true);
        choice->setChecked(rate == baud_);
        group->addAction(choice);
        // triggered comes from the entry the user picks; toggled would also come from the one the
        // group unchecks.
        connect(choice, &QAction::triggered, this, [this, rate] { setBaud(rate); });
    }
    return menu;
}

QStringList SerialMonitorPanel::lines() const {
    QStringList lines;
    const QTextDocument* document = w_.output->document();
    // An empty area is one empty block; a received empty line looks the same.
    if (!paragraphs_ && document->isEmpty())
        return lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

void SerialMonitorPanel::clear() {
    // Bytes of a line not yet complete stay: they belong to the next line.
    w_.output->clear();
    paragraphs_ = false;
}

void SerialMonitorPanel::setTimestamps(bool on) {
    timestamps_ = on;
}

void SerialMonitorPanel::setScrollPaused(bool paused) {
    scrollPaused_ = paused;
    if (!paused) {
        QScrollBar* bar = w_.output->verticalScrollBar();
        // Going to the end also lets following start again, as appendParagraph() follows only a
        // bar that stands at its maximum.
        bar->setValue(bar->maximum());
    }
}

// With an open port, baud_ changes only once the port has taken the rate, so the menu's check mark
// and the next open() stay with the rate in use.
void SerialMonitorPanel::setBaud(int baud) {
    emit actionStarted();
    if (!serial_ || !serial_->isOpen()) {
        baud_ = baud;
        w_.status->showMessage(WindowText::tr("The serial monitor connects at %1 baud.").arg(baud));
        return;
    }
    if (!serial_->setBaudRate(baud)) {
        // The port keeps the rate it had; so does the choice.
        w_.status->showMessage(WindowText::tr("%1 does not take %2 baud (%3). Choose another rate.")
                                   .arg(device_)
                                   .arg(baud)
                                   .arg(serial_->errorString()));
        // Comes after the message, which still needs the error text.
        serial_->clearError();
        return;
    }
    baud_ = baud;
    w_.status->showMessage(WindowText::tr("The serial monitor reads at %1 baud now.").arg(baud));
}
