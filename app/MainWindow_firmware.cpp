// Firmware sources: the version box, the file dialog and the source rule.
#include <QStandardItem>
#include <QStandardItemModel>

#include "app/MainWindow.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/firmware/firmwaresource.h"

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
    clearRefusal();
    Environment::FileDialogRequest request;
    request.parent = this;
    request.caption = tr("QFileDialog.getOpenFileName()");
    request.filter =
        tr("Fimrware (*.bin *.qd32);;ESP8266 Firmware (*.bin);;ESP32 Firmware (*.qd32);;All Files (*)");
    const QString path = env_.openFileDialog(request);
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
    const QString typed = versionBox->currentText();
    const std::optional<QString> source = resolveFirmwareSource(typed, entryText, entrySource);
    if (!source) {
        forgetRefusedPath(typed);
        showRefusal(tr("Invalid version / file does not exist"));
    }
    return source;
}

void MainWindow::forgetRefusedPath(const QString& typed) {
    // The box keeps what was typed and confirmed with Return as an entry of
    // its own (one without source); a refused one would stay offered. The
    // edit field keeps the text, so the user can mend it.
    bool removed = false;
    for (int i = versionBox->count() - 1; i >= 0; --i) {
        if (versionBox->itemText(i) == typed && !versionBox->itemData(i, consts::ROLE_DEVICE).isValid()) {
            versionBox->removeItem(i);
            removed = true;
        }
    }
    if (removed)
        versionBox->setEditText(typed);
}
