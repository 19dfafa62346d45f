// The device list: USB boards from the port watcher, decoders from the
// network discovery, the driver hint, and the controls the selected row
// enables.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidgetItem>

#include "app/MainWindow.h"
#include "app/devicerows.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/devices/PortDetectThread.h"
#include "kestrovFlasher/devices/devicelist.h"
#include "kestrovFlasher/devices/usbconverters.h"
#include "kestrovFlasher/net/ZeroconfDiscoveryThread.h"
#include "kestrovFlasher/net/decoderaddress.h"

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
    for (int row : plan.remove) // highest first: the rows above keep their index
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
    updateConverterHint(!groups.supported.isEmpty());
}

void MainWindow::updateConverterHint(bool boardsListed) {
    const QList<usbconverters::Stranded> stranded =
        boardsListed ? QList<usbconverters::Stranded>() : usbconverters::strandedConverters(env_.sysfsRoot);
    if (!stranded.isEmpty()) {
        show_global_message(usbconverters::strandedTitle(), usbconverters::strandedText(stranded));
        converter_hint_shown = true;
    } else if (converter_hint_shown) {
        globalMessage->hide();
        converter_hint_shown = false;
    }
}

void MainWindow::checkConverters() {
    bool boardsListed = false;
    DeviceRows rows(discoveryList);
    for (int row = 0; row < rows.count() && !boardsListed; ++row) {
        const std::optional<DeviceRow> record = rows.at(row);
        boardsListed = record && record->kind == consts::TYP_USB;
    }
    updateConverterHint(boardsListed);
}

void MainWindow::discovery_start() {
    if (zeroconf_discovery)
        zeroconf_discovery->stop(); // ends by itself and is deleted then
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
    for (const QString& address : manual_decoders_)
        putManualDecoder(address);
}

QMenu* MainWindow::deviceListMenu() {
    auto* menu = new QMenu(discoveryList);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("Add decoder by address..."), this, &MainWindow::addDecoderByAddress);
    return menu;
}

void MainWindow::addDecoderByAddress() {
    clearRefusal();
    const QString typed = env_.askText(this, tr("Add decoder by address"),
                                       tr("IPv4 or IPv6 address of the decoder (for example 192.168.4.1):"));
    if (!typed.trimmed().isEmpty())
        addDecoderAt(typed);
}

bool MainWindow::addDecoderAt(const QString& typed) {
    const std::optional<QString> address = decoderaddress::parseAddress(typed);
    if (!address) {
        showRefusal(
            tr("\"%1\" is no IPv4 or IPv6 address. Type the decoder's address, for example 192.168.4.1.")
                .arg(typed.trimmed()));
        return false;
    }
    // A short wait on the window, as for the decoder's other requests.
    statusbar->showMessage(tr("Asking %1...").arg(*address));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        decoderaddress::checkAnswers(*address, env_.decoderHttpPort, env_.http());
    } catch (const net::NetworkError& e) {
        QApplication::restoreOverrideCursor();
        statusbar->showMessage(
            tr("No decoder answers at %1 (%2). Check the address, and that this computer is in "
               "the decoder's network.")
                .arg(*address, QString::fromUtf8(e.what())));
        return false;
    }
    QApplication::restoreOverrideCursor();
    if (!manual_decoders_.contains(*address))
        manual_decoders_.append(*address);
    putManualDecoder(*address);
    statusbar->showMessage(tr("Decoder at %1 added.").arg(*address));
    return true;
}

void MainWindow::putManualDecoder(const QString& address) {
    DeviceRows(discoveryList)
        .put({consts::TYP_REMOTE, address, address,
              QVariant::fromValue(decoderaddress::recordFor(address, env_.decoderHttpPort))},
             {address, tr("added by address"), QString()}, true);
}

void MainWindow::on_zeroconf_discovered(const QString& name, const QString& address,
                                        const ServiceInfo& info) {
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
    clearRefusal();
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
    clearRefusal();
    discovery_start();
    if (port_detect)
        port_detect->restart();
}
