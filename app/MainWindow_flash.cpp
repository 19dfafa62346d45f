// The flash and erase buttons and their jobs.
#include "app/MainWindow.h"
#include "kestrovFlasher/consts.h"
#include "kestrovFlasher/flashjobs.h"

JobLauncher<MainWindow, ProgressChannel, QString, QString, int>& MainWindow::flashJob() {
    static auto launcher = wrap(&MainWindow::flash_board);
    return launcher;
}

JobLauncher<MainWindow, ProgressChannel, QString, int>& MainWindow::eraseJob() {
    static auto launcher = wrap(&MainWindow::erase_board);
    return launcher;
}

romlink::LinkContext MainWindow::linkContext() const {
    romlink::LinkContext link;
    if (env_.linkClock)
        link.clock = env_.linkClock;
    if (env_.stubImages)
        link.stubs = env_.stubImages;
    return link;
}

void MainWindow::on_flashButton_clicked() {
    statusbar->clearMessage();
    int kind = consts::TYP_UNKNOWN;
    const QString device = selectedDevice(&kind);
    if (kind != consts::TYP_USB)
        return;  // the flash page is enabled only for USB rows
    if (device.isEmpty()) {
        statusbar->showMessage(tr("No device selected."));
        return;
    }
    if (versionBox->currentText().isEmpty()) {
        statusbar->showMessage(tr("No version selected."));
        return;
    }
    const std::optional<QString> source = resolve_binary_uri();
    if (!source)
        return;  // the rule has said why
    if (flashJob().running()) {
        statusbar->showMessage(tr("Work in progess..."));
        return;
    }
    flashJob()(this, emitterOf(this, &MainWindow::uploadProgress), device, *source, flashjobs::JOB_BAUDRATE,
               OnError{emitterOf(this, &MainWindow::errorSignal)});
}

void MainWindow::on_eraseButton_clicked() {
    statusbar->clearMessage();
    const QString device = selectedDevice();
    if (eraseJob().running()) {
        statusbar->showMessage(tr("Erasing in progress..."));
        return;
    }
    eraseJob()(this, emitterOf(this, &MainWindow::uploadProgress), device, flashjobs::JOB_BAUDRATE,
               OnError{emitterOf(this, &MainWindow::errorSignal)});
}

void MainWindow::flash_board(ProgressChannel progress, QString device, QString binary_uri, int baudrate) {
    const flashjobs::Download download = [this](const flashjobs::Progress& report, const QString& uri) {
        return cache_download(report, uri);
    };
    flashjobs::flash_board(progress, device, binary_uri, download, linkContext(), baudrate);
}

void MainWindow::erase_board(ProgressChannel progress, QString device, int baudrate) {
    flashjobs::erase_board(progress, device, linkContext(), baudrate);
}

void MainWindow::waitForJobs() {
    for (QuickThread* job : findChildren<QuickThread*>(QString(), Qt::FindDirectChildrenOnly))
        job->wait();
}
