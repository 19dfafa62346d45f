// The flash and erase buttons and their jobs.
#include "app/MainWindow.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/flash/flashjobs.h"

// The launcher is created on the first call and shared from then on. It must be returned by
// reference: running() answers for the last job of this very object, and a copy made for each
// press could not be relied on to know it.
MainWindow::FlashLauncher& MainWindow::flashJob() {
    static auto launcher = wrap(&MainWindow::flash_board);
    return launcher;
}

MainWindow::EraseLauncher& MainWindow::eraseJob() {
    static auto launcher = wrap(&MainWindow::erase_board);
    return launcher;
}

// Copies the settings on the calling thread, so later changes in the window do not reach a job
// already started.
flashjobs::JobContext MainWindow::jobContext() const {
    flashjobs::JobContext context;
    context.cacheDir = cachedir.path();
    context.http = env_.http();
    context.link = env_.link();
    return context;
}

void MainWindow::on_flashButton_clicked() {
    statusbar->clearMessage();
    int kind = consts::TYP_UNKNOWN;
    const QString device = selectedDevice(&kind);
    if (kind != consts::TYP_USB)
        return; // the flash page is enabled only for USB rows
    if (device.isEmpty()) {
        showRefusal(tr("No device selected."));
        return;
    }
    if (refuseWhileMonitorHolds(device))
        return;
    if (versionBox->currentText().isEmpty()) {
        showRefusal(tr("No version selected."));
        return;
    }
    // Comes after the simpler checks because it can change the window: a refused path is removed
    // from the version box and the reason is shown.
    const std::optional<QString> source = resolve_binary_uri();
    if (!source)
        return; // the rule has said why
    if (flashJob().running()) {
        showRefusal(tr("Work in progess..."));
        return;
    }
    flashJob()(this, emitterOf(this, &MainWindow::uploadProgress), device, *source,
               std::make_shared<const flashjobs::JobContext>(jobContext()),
               OnError{emitterOf(this, &MainWindow::errorSignal)});
}

void MainWindow::on_eraseButton_clicked() {
    statusbar->clearMessage();
    const QString device = selectedDevice();
    if (refuseWhileMonitorHolds(device))
        return;
    if (eraseJob().running()) {
        showRefusal(tr("Erasing in progress..."));
        return;
    }
    eraseJob()(this, emitterOf(this, &MainWindow::uploadProgress), device,
               std::make_shared<const flashjobs::JobContext>(jobContext()),
               OnError{emitterOf(this, &MainWindow::errorSignal)});
}

// Runs on the job's thread with its own copies of device and source. The context is dereferenced
// unchecked, so it must not be null.
void MainWindow::flash_board(ProgressChannel progress, QString device, QString binary_uri,
                             std::shared_ptr<const flashjobs::JobContext> context) {
    flashjobs::flash_board(progress, device, binary_uri, *context);
}

void MainWindow::erase_board(ProgressChannel progress, QString device,
                             std::shared_ptr<const flashjobs::JobContext> context) {
    flashjobs::erase_board(progress, device, *context);
}

// Jobs are found as direct children of the window, which each launch passes as its first argument.
// The calling thread blocks until they have ended; with no jobs it returns at once.
void MainWindow::waitForJobs() {
    for (QuickThread* job : findChildren<QuickThread*>(QString(), Qt::FindDirectChildrenOnly))
        job->waitEnded();
}
