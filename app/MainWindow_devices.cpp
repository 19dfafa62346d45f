// The device list: its rows, the selection and the watchers' reports live in
// DeviceListController; the window's operations forward to it. What the
// selected row enables (the pages of its kind) is the window's.
#include <QStatusBar>

#include "app/MainWindow.h"
#include "app/devicelistcontroller.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/devices/PortDetectThread.h"

// Needs the final status bar and a filled env_, so the constructor calls it after both are in
// place. The controller reports back by signals alone: its actions and refusals use the same
// refusal memory as the window's buttons, and its hints use the global message area.
void MainWindow::setupDeviceList() {
    devices_ = std::make_unique<DeviceListController>(
        DeviceListController::Widgets{discoveryList, statusbar, this}, env_);
    connect(devices_.get(), &DeviceListController::actionStarted, this, &MainWindow::clearRefusal);
    connect(devices_.get(), &DeviceListController::refused, this, &MainWindow::showRefusal);
    connect(devices_.get(), &DeviceListController::hintShown, this, &MainWindow::show_global_message);
    connect(devices_.get(), &DeviceListController::hintHidden, globalMessage, &QWidget::hide);
}

void MainWindow::populate_boards(const PortList& ports) {
    devices_->mergePorts(ports);
}

void MainWindow::updateConverterHint(bool boardsListed) {
    devices_->updateConverterHint(boardsListed);
}

void MainWindow::checkConverters() {
    devices_->checkConverters();
}

void MainWindow::discovery_start() {
    devices_->restartDiscovery();
}

QMenu* MainWindow::deviceListMenu() {
    return devices_->menu();
}

void MainWindow::addDecoderByAddress() {
    devices_->addDecoderByAddress();
}

bool MainWindow::addDecoderAt(const QString& typed) {
    return devices_->addDecoderAt(typed);
}

void MainWindow::putManualDecoder(const QString& address) {
    devices_->putManualDecoder(address);
}

void MainWindow::on_zeroconf_discovered(const QString& name, const QString& address,
                                        const ServiceInfo& info) {
    // Connected to a discovery, the report is the current one's only.
    devices_->mergeDiscovered(sender(), name, address, info);
}

// Flashing and the serial monitor need a USB row, the remote page a network one. TYP_UNKNOWN
// matches neither and disables all three widgets.
void MainWindow::enableDiscoveryButton(int kind) {
    flashTab->setEnabled(kind == consts::TYP_USB);
    serialConnectButton->setEnabled(kind == consts::TYP_USB);
    remoteTab->setEnabled(kind == consts::TYP_REMOTE);
}

void MainWindow::on_discoveryList_itemSelectionChanged() {
    clearRefusal();
    // Preset so that the pages are switched off if the lookup reports no kind.
    int kind = consts::TYP_UNKNOWN;
    selectedDevice(&kind);
    enableDiscoveryButton(kind);
}

// A caller that wants just the address, such as the erase button, leaves kind out and a null
// pointer is passed on.
QString MainWindow::selectedDevice(int* kind) const {
    return devices_->selected(kind);
}

void MainWindow::on_discoveryRefreshButton_clicked() {
    clearRefusal();
    discovery_start();
    // The pointer is null until a port watcher exists, so a refresh then restarts the network
    // discovery alone.
    if (port_detect)
        port_detect->restart();
}
