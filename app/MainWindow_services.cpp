// Device services: the support and configuration files over USB (the
// board's serial debug mode) and over the network (the decoder's web
// server), remote logging, the start page, and the serial monitor.
#include <QActionGroup>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScrollBar>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>

#include "app/MainWindow.h"
#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/firmware/firmwareindex.h"
#include "kestrovFlasher/services/devicehttp.h"
#include "kestrovFlasher/services/serialtransfer.h"
#include "kestrovFlasher/services/supportbatch.h"
#include "kestrovFlasher/services/textexport.h"

namespace {

const QString kConfigFilter = QStringLiteral("Config-File (config.json);;CSS-File (*.css);;All Files (*)");
// The decoder keeps its configuration under this name, whatever the chosen file is called.
const QString kConfigName = QStringLiteral("config.json");

} // namespace

// A blocking request on the GUI thread runs once at a time per button: the
// button is disabled meanwhile, and a press that still arrives is refused.
class MainWindow::BusyButton {
public:
    BusyButton(MainWindow* window, QWidget* button) : window_(window), button_(button) {
        taken_ = !window_->busyButtons_.contains(button_);
        if (!taken_) {
            window_->statusbar->showMessage(tr("Still busy with the previous request. Please wait."));
            return;
        }
        window_->busyButtons_.insert(button_);
        wasEnabled_ = button_->isEnabled();
        button_->setEnabled(false);
    }
    ~BusyButton() {
        if (!taken_)
            return;
        window_->busyButtons_.remove(button_);
        button_->setEnabled(wasEnabled_);
    }
    explicit operator bool() const { return taken_; }

private:
    MainWindow* window_;
    QWidget* button_;
    bool taken_ = false;
    bool wasEnabled_ = true;
};

// ---- jobs and the transfer --------------------------------------------------

MainWindow::SupportLauncher& MainWindow::usbSupportJob() {
    static auto launcher = wrap(&MainWindow::uploadFilesUSB);
    return launcher;
}

MainWindow::SupportLauncher& MainWindow::remoteSupportJob() {
    static auto launcher = wrap(&MainWindow::uploadFilesRemote);
    return launcher;
}

bool MainWindow::upload(const QString& device, const QByteArray& content, qint64 size,
                        const QString& filename) {
    services::TransferOutput output;
    output.status = emitterOf(this, &MainWindow::errorSignal);
    return services::upload(device, content, size, filename, output);
}

void MainWindow::uploadFilesUSB(ProgressChannel progress, QString device, QStringList files,
                                net::HttpSettings http) {
    services::BatchSteps steps;
    steps.download = [&](const QString& url) { return net::get(url, http); };
    steps.send = [&](const QString& name, const QByteArray& content) {
        return upload(device, content, content.size(), name);
    };
    services::runSupportBatch(progress, files, steps);
}

void MainWindow::uploadFilesRemote(ProgressChannel progress, QString ip, QStringList files,
                                   net::HttpSettings http) {
    services::uploadFilesRemote(progress, ip, files, http);
}

QString MainWindow::pickConfigFile() {
    Environment::FileDialogRequest request;
    request.parent = this;
    request.caption = tr("QFileDialog.getOpenFileName()");
    request.filter = kConfigFilter;
    return env_.openFileDialog(request);
}

std::optional<QStringList> MainWindow::fetchSupportFiles() {
    try {
        return supportfilesof(env_.updateSupportFiles, services::guiThreadSettings(env_.http()));
    } catch (const std::exception& e) {
        // Put together as it is shown: the error's own text follows.
        emit uploadProgress(QStringLiteral("Fehler: ") + QString::fromUtf8(e.what()), 100);
        return std::nullopt;
    }
}

bool MainWindow::refuseWhileMonitorHolds(const QString& device) {
    if (!serial || !serial->isOpen() || device.isEmpty() || !services::samePort(serialDevice_, device))
        return false;
    statusbar->showMessage(services::monitorHoldsPortText());
    return true;
}

// ---- USB: support files and configuration -------------------------------

void MainWindow::on_uploadSupportFiles_clicked() {
    const BusyButton busy(this, uploadSupportFiles);
    if (!busy)
        return;
    const QString device = selectedDevice();
    if (device.isEmpty()) {
        statusbar->showMessage(tr("No device selected."));
        return;
    }
    const std::optional<QStringList> files = fetchSupportFiles();
    if (!files)
        return;
    if (usbSupportJob().running()) {
        statusbar->showMessage(tr("Work in progess..."));
        return;
    }
    if (refuseWhileMonitorHolds(device))
        return;
    usbSupportJob()(this, emitterOf(this, &MainWindow::uploadProgress), device, *files, env_.http());
}

void MainWindow::on_uploadConfigFile_clicked() {
    const BusyButton busy(this, uploadConfigFile);
    if (!busy)
        return;
    statusbar->showMessage(tr("Upload started"));
    const QString path = pickConfigFile();
    if (path.isEmpty())
        return;
    const QString device = selectedDevice();
    if (device.isEmpty()) {
        statusbar->showMessage(tr("No device selected."));
        return;
    }
    if (refuseWhileMonitorHolds(device))
        return;
    if (usbSupportJob().running()) {
        statusbar->showMessage(tr("Work in progess..."));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        statusbar->showMessage(tr("Cannot read %1: %2").arg(path, file.errorString()));
        return;
    }
    const QByteArray content = file.readAll();
    try {
        upload(device, content, content.size(), kConfigName);
    } catch (const std::exception& e) {
        statusbar->showMessage(QString::fromUtf8(e.what()));
    }
}

// ---- network: support files, configuration, logging, start page ---------

void MainWindow::on_uploadSupportRemote_clicked() {
    const BusyButton busy(this, uploadSupportRemote);
    if (!busy)
        return;
    const std::optional<QStringList> files = fetchSupportFiles();
    if (!files)
        return;
    const QString address = selectedDevice();
    if (remoteSupportJob().running()) {
        statusbar->showMessage(tr("Work in progess..."));
        return;
    }
    remoteSupportJob()(this, emitterOf(this, &MainWindow::uploadProgress), address, *files, env_.http());
}

void MainWindow::on_uploadConfigRemote_clicked() {
    const BusyButton busy(this, uploadConfigRemote);
    if (!busy)
        return;
    const QString path = pickConfigFile();
    if (path.isEmpty())
        return;
    const QString address = selectedDevice();
    emit uploadProgress(tr("Uploading to ") + address, 0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        statusbar->showMessage(tr("Cannot read %1: %2").arg(path, file.errorString()));
        return;
    }
    try {
        const net::Reply reply =
            services::uploadFile(address, services::CONFIG_FIELD, QFileInfo(path).fileName(), file.readAll(),
                                 services::guiThreadSettings(env_.http()));
        if (reply.status == 200)
            emit uploadProgress(tr("Finish ") + path, 100);
        else
            emit uploadProgress(tr("Upload fehlgeschlagen"), 0);
    } catch (const std::exception& e) {
        statusbar->showMessage(services::unreachableText(address, QString::fromUtf8(e.what())));
    }
}

void MainWindow::on_enableLoggingButton_clicked() {
    const BusyButton busy(this, enableLoggingButton);
    if (!busy)
        return;
    const QString address = selectedDevice();
    try {
        const net::Reply reply = services::enableLogging(address, services::guiThreadSettings(env_.http()));
        if (reply.status == 200)
            statusbar->showMessage(tr("Remote Loggin started."));
        else
            statusbar->showMessage(tr("Error {code} : {text}")
                                       .replace(QLatin1String("{code}"), QString::number(reply.status))
                                       .replace(QLatin1String("{text}"), QString::fromUtf8(reply.body)));
    } catch (const std::exception& e) {
        statusbar->showMessage(services::unreachableText(address, QString::fromUtf8(e.what())));
    }
}

void MainWindow::on_discoveryBrowser_clicked() {
    const QString address = selectedDevice();
    try {
        const QUrl url = services::startPageUrl(address);
        if (!env_.openUrl(url))
            statusbar->showMessage(tr("The web browser could not be started for %1.").arg(url.toString()));
    } catch (const std::exception& e) {
        statusbar->showMessage(QString::fromUtf8(e.what()));
    }
}

// ---- serial monitor ---------------------------------------------------------

void MainWindow::setupSerialMonitor() {
    // Hours of output must not slow the window down: old paragraphs go.
    serialTextEdit->document()->setMaximumBlockCount(services::MAX_MONITOR_PARAGRAPHS);
    serialTextEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(serialTextEdit, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { monitorMenu()->popup(serialTextEdit->viewport()->mapToGlobal(at)); });
}

void MainWindow::on_serialConnectButton_clicked(bool checked) {
    if (!checked) {
        if (serial) {
            serial->close();
            statusbar->showMessage(tr("Disconnected."));
        }
        return;
    }
    const QString device = selectedDevice();
    clearMonitor();
    monitorLines_.clear();
    if (device.isEmpty()) {
        statusbar->showMessage(tr("No device selected."));
        return;
    }
    if (serial) {
        serial->close();
        serial->deleteLater();
    }
    serial = new QSerialPort(device, this);
    serial->setBaudRate(monitorBaud_);
    serialDevice_ = device;
    connect(serial, &QSerialPort::readyRead, this, &MainWindow::receive);
    // A port that has gone (board unplugged) fails every read for as long as
    // it stays open, over and over: close it and say so, instead of spinning
    // and showing "connected" to nothing.
    connect(serial, &QSerialPort::errorOccurred, this,
            [this, port = serial](QSerialPort::SerialPortError error) {
                const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
                if (!gone || port != serial || !port->isOpen())
                    return;
                // What came before the loss stays: the bytes still unread,
                // and a last line the board never ended (often the one
                // that tells why it went away).
                readMonitorPort(port);
                if (!monitorLines_.pending().isEmpty()) {
                    const QString rest = QString::fromUtf8(monitorLines_.pending());
                    monitorLines_.clear();
                    appendMonitorLine(rest, QTime::currentTime());
                }
                port->close();
                serialConnectButton->setChecked(false);
                statusbar->showMessage(tr("The connection to %1 was lost. Is the board still plugged in? "
                                          "Disconnected: plug it in again and press Connect.")
                                           .arg(serialDevice_));
            });
    if (!serial->open(QIODevice::ReadWrite))
        statusbar->showMessage(services::openFailureText(serial->error(), device));
    else if (monitorBaud_ == services::MONITOR_BAUD)
        statusbar->showMessage(tr("Connected."));
    else
        statusbar->showMessage(tr("Connected at %1 baud.").arg(monitorBaud_));
}

void MainWindow::receive() {
    readMonitorPort(qobject_cast<QSerialPort*>(sender()));
}

void MainWindow::readMonitorPort(QSerialPort* port) {
    if (!port || port != serial)
        return; // a replaced port's last bytes
    const QTime now = QTime::currentTime();
    for (const QString& line : monitorLines_.feed(port->readAll()))
        appendMonitorLine(line, now);
}

void MainWindow::appendMonitorLine(const QString& line, const QTime& arrived) {
    appendMonitorParagraph(monitorTimestamps_ ? services::stampedLine(line, arrived) : line);
}

void MainWindow::appendMonitorParagraph(const QString& text) {
    // As plain text: what a board writes is never read as markup.
    QScrollBar* bar = serialTextEdit->verticalScrollBar();
    const bool follow = !monitorScrollPaused_ && bar->value() == bar->maximum();
    QTextCursor cursor(serialTextEdit->document());
    cursor.movePosition(QTextCursor::End);
    if (monitorParagraphs_)
        cursor.insertBlock();
    monitorParagraphs_ = true;
    cursor.insertText(text);
    if (follow)
        bar->setValue(bar->maximum());
}

void MainWindow::on_serialSendButton_clicked() {
    sendMonitorText();
}

void MainWindow::on_serialOutText_returnPressed() {
    sendMonitorText();
}

void MainWindow::sendMonitorText() {
    if (!serial || !serial->isOpen()) {
        statusbar->showMessage(tr("Not connected. Select the board and press Connect first."));
        return;
    }
    const QByteArray bytes = serialOutText->text().toUtf8();
    if (!bytes.isEmpty())
        serial->write(bytes);
    serialOutText->clear();
}

// ---- serial monitor: context menu -------------------------------------------

QMenu* MainWindow::monitorMenu() {
    // The output area's own entries (copy, select all) stay first.
    QMenu* menu = serialTextEdit->createStandardContextMenu();
    menu->setParent(serialTextEdit, menu->windowFlags());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    const bool shown = !monitorLines().isEmpty();
    menu->addAction(tr("Clear"), this, &MainWindow::clearMonitor)->setEnabled(shown);
    menu->addAction(tr("Save to file..."), this, &MainWindow::saveMonitor)->setEnabled(shown);
    QAction* stamps = menu->addAction(tr("Timestamps"));
    stamps->setCheckable(true);
    stamps->setChecked(monitorTimestamps_);
    connect(stamps, &QAction::toggled, this, &MainWindow::setMonitorTimestamps);
    QAction* pause = menu->addAction(tr("Pause auto-scroll"));
    pause->setCheckable(true);
    pause->setChecked(monitorScrollPaused_);
    connect(pause, &QAction::toggled, this, &MainWindow::setMonitorScrollPaused);

    QMenu* rates = menu->addMenu(tr("Baud rate (%1)").arg(monitorBaud_));
    auto* group = new QActionGroup(rates);
    for (const int rate : services::MONITOR_BAUD_RATES) {
        QString text = QString::number(rate);
        if (rate == services::ESP8266_BOOT_BAUD)
            text = tr("%1 (ESP8266 boot messages)").arg(rate);
        else if (rate == services::MONITOR_BAUD)
            text = tr("%1 (default)").arg(rate);
        QAction* choice = rates->addAction(text);
        choice->setData(rate);
        choice->setCheckable(true);
        choice->setChecked(rate == monitorBaud_);
        group->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, rate] { setMonitorBaud(rate); });
    }
    return menu;
}

QStringList MainWindow::monitorLines() const {
    QStringList lines;
    const QTextDocument* document = serialTextEdit->document();
    // An empty area is one empty block; a received empty line looks the same.
    if (!monitorParagraphs_ && document->isEmpty())
        return lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

void MainWindow::clearMonitor() {
    // Bytes of a line not yet complete stay: they belong to the next line.
    serialTextEdit->clear();
    monitorParagraphs_ = false;
}

bool MainWindow::saveMonitor() {
    clearRefusal();
    // What is shown now: lines that arrive while the dialog is open are not
    // part of what the user chose to save.
    const QByteArray content = textexport::textLines(monitorLines());
    const QString name = QStringLiteral("serial-monitor-%1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    return saveExport(tr("Save serial monitor output"), name, tr("Text files (*.txt);;All Files (*)"),
                      QStringLiteral("txt"), content);
}

void MainWindow::setMonitorTimestamps(bool on) {
    monitorTimestamps_ = on;
}

void MainWindow::setMonitorScrollPaused(bool paused) {
    monitorScrollPaused_ = paused;
    if (!paused) {
        QScrollBar* bar = serialTextEdit->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void MainWindow::setMonitorBaud(int baud) {
    clearRefusal();
    if (!serial || !serial->isOpen()) {
        monitorBaud_ = baud;
        statusbar->showMessage(tr("The serial monitor connects at %1 baud.").arg(baud));
        return;
    }
    if (!serial->setBaudRate(baud)) {
        // The port keeps the rate it had; so does the choice.
        statusbar->showMessage(tr("%1 does not take %2 baud (%3). Choose another rate.")
                                   .arg(serialDevice_)
                                   .arg(baud)
                                   .arg(serial->errorString()));
        serial->clearError();
        return;
    }
    monitorBaud_ = baud;
    statusbar->showMessage(tr("The serial monitor reads at %1 baud now.").arg(baud));
}

// ---- saving what the monitor and the log table show --------------------------

bool MainWindow::saveExport(const QString& caption, const QString& name, const QString& filter,
                            const QString& suffix, const QByteArray& content) {
    Environment::FileDialogRequest request;
    request.parent = this;
    request.caption = caption;
    const QString folder = lastSaveFolder_.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                               : lastSaveFolder_;
    request.dir = folder.isEmpty() ? name : QDir(folder).filePath(name);
    request.filter = filter;
    request.defaultSuffix = suffix;
    const QString path = env_.saveFileDialog(request);
    if (path.isEmpty())
        return false;
    if (const std::optional<QString> reason = textexport::writeWholeFile(path, content)) {
        statusbar->showMessage(tr("Cannot write %1: %2. Choose another folder or name.").arg(path, *reason));
        return false;
    }
    lastSaveFolder_ = QFileInfo(path).absolutePath();
    statusbar->showMessage(tr("Saved to %1.").arg(path));
    return true;
}
