// The device list: USB boards from the port watcher, decoders from the
// network discovery, the driver hint, and the controls the selected row
// enables.
#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QTableWidgetItem>

#include "app/MainWindow.h"
#include "app/devicerows.h"
#include "kestrovFlasher/devices/PortDetectThread.h"
#include "kestrovFlasher/net/ZeroconfDiscoveryThread.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/devices/devicelist.h"
#include "kestrovFlasher/base/logging.h"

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
    DeviceRows rows(discoveryList);
    QList<std::optional<QString>> usbAddresses;
    for (int row = 0; row < rows.count(); ++row) {
        const std::optional<DeviceRow> record = rows.at(row);
        usbAddresses << (record && record->kind == consts::TYP_USB ? std::optional<QString>(record->address)
                                                                   : std::nullopt);
    }
    const devicelist::UsbRowPlan plan = devicelist::planUsbRows(usbAddresses, groups.supported);
    for (int row : plan.remove)  // highest first: the rows above keep their index
        rows.remove(row);
    for (const auto& refreshed : plan.refresh) {
        const PortInfo& port = refreshed.second;
        rows.put({consts::TYP_USB, port.description, port.device, QString()}, {port.device, port.description},
                 false);
    }
    for (const PortInfo& port : plan.append)
        rows.put({consts::TYP_USB, port.description, port.device, QString()},
                 {port.device, port.description, QString()}, false);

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
    const auto version = devicelist::versionText(info);
    // The same service at the same address keeps its one row.
    DeviceRows(discoveryList)
        .put({consts::TYP_REMOTE, name, address, QVariant::fromValue(info)},
             {address, devicelist::instanceLabel(name), version.value_or(QString())}, true);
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
    const QTableWidgetItem* first = discoveryList->item(rows.first().row(), 0);
    if (!first)
        return QString();
    const DeviceRow record = DeviceRows::recordOf(*first);
    if (kind)
        *kind = record.kind;
    return record.address;
}

void MainWindow::on_discoveryRefreshButton_clicked() {
    discovery_start();
    if (port_detect)
        port_detect->restart();
}
