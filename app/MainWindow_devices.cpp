// The device list: USB boards from the port watcher, decoders from the
// network discovery, the driver hint, and the controls the selected row
// enables. Also the start and the end of the watchers.
#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QTableWidgetItem>

#include "app/MainWindow.h"
#include "kestrovFlasher/LogListenerThread.h"
#include "kestrovFlasher/PortDetectThread.h"
#include "kestrovFlasher/ZeroconfDiscoveryThread.h"
#include "kestrovFlasher/consts.h"
#include "kestrovFlasher/devicelist.h"
#include "kestrovFlasher/logging.h"

namespace {

// How long the window waits for a watcher to end when it goes.
constexpr unsigned long kWatcherStopMs = 2000;

// Ends a parentless watcher: asks it to stop, waits a short while, and
// deletes it if it has ended. A thread still running is left to the process
// exit rather than destroyed while it runs.
void retire(QuickThread* thread) {
    if (!thread)
        return;
    if (thread->stop(kWatcherStopMs))
        delete thread;
    else
        qCWarning(lcMain).noquote() << thread->objectName() << "did not end in time; left to the process exit";
}

QTableWidgetItem* textItem(const QString& text) {
    return new QTableWidgetItem(text);
}

// The cell's item, created when the row has none there yet. Items are
// updated in place so that a row keeps its selection.
QTableWidgetItem* cell(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = textItem(QString());
        table->setItem(row, column, item);
    }
    return item;
}

}  // namespace

PortDetectThread* MainWindow::portWatcher() const {
    return port_detect;
}

ZeroconfDiscoveryThread* MainWindow::discovery() const {
    return zeroconf_discovery.data();
}

LogListenerThread* MainWindow::logListener() const {
    return logger;
}

void MainWindow::startPortWatcher() {
    port_detect = new PortDetectThread(env_.enumeratePorts);
    connect(port_detect, &PortDetectThread::portsUpdate, this, &MainWindow::populate_boards);
    connect(port_detect, &QuickThread::error, this, &MainWindow::on_work_error);
    port_detect->start();
}

void MainWindow::stopWatchers() {
    retire(port_detect);
    port_detect = nullptr;
    retire(logger);
    logger = nullptr;
    ZeroconfDiscoveryThread* discovery = zeroconf_discovery.data();
    zeroconf_discovery = nullptr;
    retire(discovery);
}

void MainWindow::populate_boards(const PortList& ports) {
    const devicelist::PortGroups groups = devicelist::group_ports(ports);
    for (const PortInfo& port : groups.other) {
        if (const auto text = devicelist::notSupportedText(port))
            statusbar->showMessage(*text);
        consoleLine(QStringLiteral("Filtered: ") + port.printable);
    }
    for (const PortInfo& port : groups.supported)
        consoleLine(QStringLiteral("Found: ") + port.printable);

    // The USB rows follow the current list; network rows are left alone.
    QList<std::optional<QString>> rows;
    for (int row = 0; row < discoveryList->rowCount(); ++row) {
        const QTableWidgetItem* item = discoveryList->item(row, 0);
        if (item && item->data(consts::ROLE_DEVICE).toInt() == consts::TYP_USB)
            rows << item->data(consts::DATA_ADDR).toString();
        else
            rows << std::nullopt;
    }
    const devicelist::UsbRowPlan plan = devicelist::planUsbRows(rows, groups.supported);
    for (int row : plan.remove)
        discoveryList->removeRow(row);
    for (const auto& [oldRow, port] : plan.refresh) {
        int row = oldRow;
        for (int removed : plan.remove)
            row -= removed < oldRow ? 1 : 0;
        cell(discoveryList, row, 0)->setData(consts::DATA_NAME, port.description);
        cell(discoveryList, row, 1)->setText(port.description);
    }
    for (const PortInfo& port : plan.append) {
        const int row = discoveryList->rowCount();
        discoveryList->insertRow(row);
        QTableWidgetItem* first = textItem(port.device);
        first->setData(consts::ROLE_DEVICE, consts::TYP_USB);
        first->setData(consts::DATA_NAME, port.description);
        first->setData(consts::DATA_ADDR, port.device);
        first->setData(consts::DATA_INFO, QString());
        discoveryList->setItem(row, 0, first);
        discoveryList->setItem(row, 1, textItem(port.description));
        discoveryList->setItem(row, 2, textItem(QString()));
    }

    switch (devicelist::driverHint(!groups.supported.isEmpty(), boards_detected, drivers_url)) {
    case devicelist::DriverHint::Show:
        show_global_message(devicelist::driverHintTitle(), devicelist::driverHintText(drivers_url));
        break;
    case devicelist::DriverHint::Hide:
        globalMessage->hide();
        boards_detected = true;
        break;
    case devicelist::DriverHint::Leave:
        break;
    }
}

void MainWindow::discovery_start() {
    if (zeroconf_discovery)
        zeroconf_discovery->stop();  // ends by itself and is deleted then
    auto* discovery = new ZeroconfDiscoveryThread();
    connect(discovery, &ZeroconfDiscoveryThread::deviceDiscovered, this, &MainWindow::on_zeroconf_discovered);
    connect(discovery, &QThread::finished, discovery, &QObject::deleteLater);
    discovery->start();
    zeroconf_discovery = discovery;

    discoveryList->setRowCount(0);
    discoveryList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    discoveryList->setColumnCount(3);
    discoveryList->setHorizontalHeaderLabels({tr("IP"), tr("Name"), tr("Version")});
    discoveryList->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    discoveryList->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    discoveryList->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
}

void MainWindow::on_zeroconf_discovered(const QString& name, const QString& address, const ServiceInfo& info) {
    // A report of a discovery that a refresh has replaced may still be on its
    // way; the emptied list must not get it.
    if (const QObject* from = sender(); from && from != zeroconf_discovery.data())
        return;
    if (!devicelist::passesNameFilter(name))
        return;
    // The same service at the same address keeps its one row.
    int row = -1;
    for (int r = 0; r < discoveryList->rowCount() && row < 0; ++r) {
        const QTableWidgetItem* item = discoveryList->item(r, 0);
        if (item && item->data(consts::ROLE_DEVICE).toInt() == consts::TYP_REMOTE &&
            item->data(consts::DATA_NAME).toString() == name && item->data(consts::DATA_ADDR).toString() == address)
            row = r;
    }
    if (row < 0) {
        row = discoveryList->rowCount();
        discoveryList->insertRow(row);
    }
    QTableWidgetItem* first = cell(discoveryList, row, 0);
    first->setText(address);
    first->setData(consts::ROLE_DEVICE, consts::TYP_REMOTE);
    first->setData(consts::DATA_NAME, name);
    first->setData(consts::DATA_ADDR, address);
    first->setData(consts::DATA_INFO, QVariant::fromValue(info));
    cell(discoveryList, row, 1)->setText(devicelist::instanceLabel(name));
    const auto version = devicelist::versionText(info);
    cell(discoveryList, row, 2)->setText(version.value_or(QString()));
    if (!version)
        consoleLine(QStringLiteral("Error"));
}

void MainWindow::enableDiscoveryButton(int kind) {
    flashTab->setEnabled(kind == consts::TYP_USB);
    serialConnectButton->setEnabled(kind == consts::TYP_USB);
    remoteTab->setEnabled(kind == consts::TYP_REMOTE);
}

void MainWindow::on_discoveryList_itemSelectionChanged() {
    int kind = consts::TYP_UNKNOWN;
    selectedDevice(&kind);
    enableDiscoveryButton(kind);
}

QString MainWindow::selectedDevice(int* kind) const {
    if (kind)
        *kind = consts::TYP_UNKNOWN;
    const QModelIndexList rows = discoveryList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return QString();
    const QModelIndex first = rows.first();  // column 0 carries the row's data
    if (kind)
        *kind = first.data(consts::ROLE_DEVICE).toInt();
    return first.data(consts::DATA_ADDR).toString();
}

void MainWindow::on_discoveryRefreshButton_clicked() {
    discovery_start();
    if (port_detect)
        port_detect->restart();
}
