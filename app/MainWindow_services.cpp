// Device services: the support and configuration files over USB (the
// board's serial debug mode) and over the network (the decoder's web
// server), remote logging, the start page, and the serial monitor (its
// state and widgets' behaviour are SerialMonitorPanel's).
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QStandardPaths>

#include "app/MainWindow.h"
#include "app/serialmonitorpanel.h"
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
    // busyButtons_, keyed by the widget, decides whether the guard is taken. A second guard for
    // the same button only shows the message and leaves the set and the button as they are.
    // Handlers hold the guard in a named local and return when it tests false; an unnamed
    // temporary would release the button at the end of its own statement.
    BusyButton(MainWindow* window, QWidget* button) : window_(window), button_(button) {
        taken_ = !window_->busyButtons_.contains(button_);
        if (!taken_) {
            window_->statusbar->showMessage(tr("Still busy with the previous request. Please wait."));
            return;
        }
        window_->busyButtons_.insert(button_);
        // Recorded before the button is disabled, so that the destructor puts back the state it
        // found instead of enabling the button in every case.
        wasEnabled_ = button_->isEnabled();
        button_->setEnabled(false);
    }
    // A refused guard must leave the entry alone, since it belongs to the guard further up that is
    // still at work. If press A is waiting and press B arrives, B's destructor returns early and
    // A's destructor releases the button.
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
    // Built on the first call and the same object from then on. The running() checks in both USB
    // handlers therefore look at the very job that on_uploadSupportFiles_clicked() started.
    static auto launcher = wrap(&MainWindow::uploadFilesUSB);
    return launcher;
}

MainWindow::SupportLauncher& MainWindow::remoteSupportJob() {
    // The network handler asks only this launcher, so a USB batch under way is no reason for it to
    // refuse.
    static auto launcher = wrap(&MainWindow::uploadFilesRemote);
    return launcher;
}

// Shared by the support batch and the configuration upload. Status text leaves through
// errorSignal; the result goes back to the caller, and an exception passes through, which is why
// on_uploadConfigFile_clicked() wraps its call in a try.
bool MainWindow::upload(const QString& device, const QByteArray& content, qint64 size,
                        const QString& filename) {
    services::TransferOutput output;
    output.status = emitterOf(this, &MainWindow::errorSignal);
    return services::upload(device, content, size, filename, output);
}

void MainWindow::uploadFilesUSB(ProgressChannel progress, QString device, QStringList files,
                                net::HttpSettings http) {
    // The batch gets its two halves as callables: one fetches a file by URL, the other writes the
    // bytes to the serial device. Both capture this function's parameters by reference, so they
    // must not be kept or called after it has returned.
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

// An empty result means that no file was chosen; both callers return on it.
QString MainWindow::pickConfigFile() {
    Environment::FileDialogRequest request;
    request.parent = this;
    request.caption = tr("QFileDialog.getOpenFileName()");
    request.filter = kConfigFilter;
    return env_.openFileDialog(request);
}

// No value means that the fetch failed and the error has already gone out through uploadProgress,
// so callers just return. An empty list is a value, and callers go on with it.
std::optional<QStringList> MainWindow::fetchSupportFiles() {
    try {
        return supportfilesof(env_.updateSupportFiles, services::guiThreadSettings(env_.http()));
    } catch (const std::exception& e) {
        // Put together as it is shown: the error's own text follows.
        emit uploadProgress(QStringLiteral("Fehler: ") + QString::fromUtf8(e.what()), 100);
        return std::nullopt;
    }
}

// True means refused, with the reason already in the status bar; the caller must return without
// touching the port. Both USB handlers ask this before they start a transfer.
bool MainWindow::refuseWhileMonitorHolds(const QString& device) {
    if (!monitor_->holds(device))
        return false;
    statusbar->showMessage(services::monitorHoldsPortText());
    return true;
}

// ---- USB: support files and configuration -------------------------------

void MainWindow::on_uploadSupportFiles_clicked() {
    // The guard covers the handler, including the blocking fetch, and is released on every return.
    // It does not cover the launched job, which is why running() is asked separately below.
    const BusyButton busy(this, uploadSupportFiles);
    if (!busy)
        return;
    // Read before the fetch, so that a missing selection is reported without a download.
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
    // The job gets the plain HTTP settings; guiThreadSettings() is for the requests that the
    // window itself waits for, such as the fetch above.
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
    // The selection, the monitor and the running job are looked at only after the dialog has
    // closed, because each of them may change while it is open.
    const QString device = selectedDevice();
    if (device.isEmpty()) {
        statusbar->showMessage(tr("No device selected."));
        return;
    }
    if (refuseWhileMonitorHolds(device))
        return;
    // The configuration has no launcher of its own, but a support batch writes over USB too, so
    // the two must not overlap.
    if (usbSupportJob().running()) {
        statusbar->showMessage(tr("Work in progess..."));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        statusbar->showMessage(tr("Cannot read %1: %2").arg(path, file.errorString()));
        return;
    }
    // Read completely first, because upload() takes the total size along with the content. The
    // transfer then runs inside this handler, not through a launcher.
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
        // Unlike the USB path, this one sends the chosen file's own name, without its folders:
        // /home/u/style.css goes out as style.css.
        const net::Reply reply =
            services::uploadFile(address, services::CONFIG_FIELD, QFileInfo(path).fileName(), file.readAll(),
                                 services::guiThreadSettings(env_.http()));
        // A decoder that answers with another status than 200 has been reached, so this is shown
        // as a failed upload with the progress back at 0. A request that throws ends in the catch
        // below with the unreachable text.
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
        // A status of 404 with the body "Not found" gives "Error 404 : Not found". The code is
        // filled in before the body, so a body that happens to contain {code} is shown unchanged.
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
    // Building the address of the page is inside the try as well, so an exception from it ends as
    // status text, just like one from opening the browser.
    try {
        const QUrl url = services::startPageUrl(address);
        if (!env_.openUrl(url))
            statusbar->showMessage(tr("The web browser could not be started for %1.").arg(url.toString()));
    } catch (const std::exception& e) {
        statusbar->showMessage(QString::fromUtf8(e.what()));
    }
}

// ---- serial monitor: the panel owns it -----------------------------------------

void MainWindow::setupSerialMonitor() {
    // Must run after the widgets exist and before any other method here that uses monitor_: the
    // forwarding methods and refuseWhileMonitorHolds() dereference it without a null check.
    monitor_ = std::make_unique<SerialMonitorPanel>(
        SerialMonitorPanel::Widgets{serialTextEdit, serialOutText, serialConnectButton, statusbar});
    connect(monitor_.get(), &SerialMonitorPanel::actionStarted, this, &MainWindow::clearRefusal);
    connect(monitor_.get(), &SerialMonitorPanel::saveRequested, this, &MainWindow::saveMonitor);
}

void MainWindow::on_serialConnectButton_clicked(bool checked) {
    // A checkable button has already toggled when clicked arrives, so checked is the new state:
    // true asks for a connection to the device selected at this moment.
    if (checked)
        monitor_->open(selectedDevice());
    else
        monitor_->close();
}

void MainWindow::receive() {
    // sender() is set only while a signal is being delivered. On a direct call it is null, and so
    // is the cast; readMonitorPort() is the way to name the port explicitly.
    monitor_->read(qobject_cast<QSerialPort*>(sender()));
}

void MainWindow::readMonitorPort(QSerialPort* port) {
    monitor_->read(port);
}

void MainWindow::on_serialSendButton_clicked() {
    monitor_->send();
}

void MainWindow::on_serialOutText_returnPressed() {
    monitor_->send();
}

QMenu* MainWindow::monitorMenu() {
    return monitor_->menu();
}

QStringList MainWindow::monitorLines() const {
    return monitor_->lines();
}

void MainWindow::clearMonitor() {
    monitor_->clear();
}

bool MainWindow::saveMonitor() {
    clearRefusal();
    // What is shown now: lines that arrive while the dialog is open are not
    // part of what the user chose to save.
    const QByteArray content = textexport::textLines(monitor_->lines());
    // The time is taken before the dialog opens, like the content, and has no colons, which some
    // file systems refuse: at 14:07:09 the name ends in -140709.txt.
    const QString name = QStringLiteral("serial-monitor-%1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    return saveExport(tr("Save serial monitor output"), name, tr("Text files (*.txt);;All Files (*)"),
                      QStringLiteral("txt"), content);
}

void MainWindow::setMonitorTimestamps(bool on) {
    monitor_->setTimestamps(on);
}

void MainWindow::setMonitorScrollPaused(bool paused) {
    monitor_->setScrollPaused(paused);
}

void MainWindow::setMonitorBaud(int baud) {
    monitor_->setBaud(baud);
}

int MainWindow::monitorBaud() const {
    return monitor_->baud();
}

QSerialPort* MainWindow::serialMonitorPort() const {
    return monitor_->port();
}

QByteArray MainWindow::monitorPending() const {
    return monitor_->pending();
}

// ---- saving what the monitor and the log table show --------------------------

bool MainWindow::saveExport(const QString& caption, const QString& name, const QString& filter,
                            const QString& suffix, const QByteArray& content) {
    // True only after the whole content has been written. False stands for a cancelled dialog,
    // which shows nothing, and for a failed write, which shows its reason.
    Environment::FileDialogRequest request;
    request.parent = this;
    request.caption = caption;
    const QString folder = lastSaveFolder_.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                               : lastSaveFolder_;
    // writableLocation() may return an empty string; the bare name is then proposed without a
    // folder.
    request.dir = folder.isEmpty() ? name : QDir(folder).filePath(name);
    request.filter = filter;
    request.defaultSuffix = suffix;
    const QString path = env_.saveFileDialog(request);
    if (path.isEmpty())
        return false;
    // The optional holds the reason of a failure, so a value here means that the write did not
    // succeed.
    if (const std::optional<QString> reason = textexport::writeWholeFile(path, content)) {
        statusbar->showMessage(tr("Cannot write %1: %2. Choose another folder or name.").arg(path, *reason));
        return false;
    }
    // Remembered only after a successful write, so a folder that could not be written to does not
    // become the next proposal. Saving /tmp/a/log.txt makes /tmp/a the next start folder.
    lastSaveFolder_ = QFileInfo(path).absolutePath();
    statusbar->showMessage(tr("Saved to %1.").arg(path));
    return true;
}
