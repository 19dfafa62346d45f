// Firmware sources: the version box, the file dialog, the source rule and
// the download cache.
#include <QStandardItem>
#include <QStandardItemModel>

#include "app/MainWindow.h"
#include "kestrovFlasher/consts.h"
#include "kestrovFlasher/downloadcache.h"
#include "kestrovFlasher/firmwaresource.h"

void MainWindow::startFirmwareList() {
    firmware_list =
        std::make_unique<FirmwareListThread>(env_.updateRepository, net::HttpSettings::from(env_));
    connect(firmware_list.get(), &FirmwareListThread::listLoaded, this, &MainWindow::populate_versions);
    connect(firmware_list.get(), &QuickThread::error, this, &MainWindow::on_work_error);
    firmware_list->start();
}

void MainWindow::populate_versions(const QList<FirmwareEntry>& entries) {
    auto* model = qobject_cast<QStandardItemModel*>(versionBox->model());
    for (const FirmwareEntry& entry : entries) {
        auto* item = new QStandardItem(entry.text());
        item->setData(entry.url, consts::ROLE_DEVICE);
        model->appendRow(item);
    }
    statusbar->clearMessage();
}

void MainWindow::on_fileopenButton_clicked() {
    const QString path = openFileDialog(
        this, tr("QFileDialog.getOpenFileName()"), QString(),
        tr("Fimrware (*.bin *.qd32);;ESP8266 Firmware (*.bin);;ESP32 Firmware (*.qd32);;All Files (*)"),
        QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    auto* item = new QStandardItem(tr("File: ") + path);
    item->setData(path, consts::ROLE_DEVICE);
    qobject_cast<QStandardItemModel*>(versionBox->model())->insertRow(0, item);
    versionBox->setCurrentIndex(0);
}

std::optional<QString> MainWindow::resolve_binary_uri() {
    const int index = versionBox->currentIndex();
    const QString entryText = index >= 0 ? versionBox->itemText(index) : QString();
    const QVariant entrySource = index >= 0 ? versionBox->itemData(index, consts::ROLE_DEVICE) : QVariant();
    const std::optional<QString> source =
        resolveFirmwareSource(versionBox->currentText(), entryText, entrySource);
    if (!source)
        statusbar->showMessage(tr("Invalid version / file does not exist"));
    return source;
}

QString MainWindow::cache_download(const ProgressChannel& progress, const QString& binary_uri) const {
    return ::cache_download(cachedir.path(), net::HttpSettings::from(env_), progress, binary_uri);
}
