// The watcher threads: the firmware-list loader, the port watcher and the
// log listener start with the window (the discovery starts with each
// refresh of the device list); all of them stop when it goes.
#include "app/MainWindow.h"
#include "app/devicelistcontroller.h"
#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/devices/PortDetectThread.h"
#include "kestrovFlasher/firmware/FirmwareListThread.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "kestrovFlasher/net/ZeroconfDiscoveryThread.h"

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
        qCWarning(lcMain).noquote() << thread->objectName()
                                    << "did not end in time; left to the process exit";
}

} // namespace

PortDetectThread* MainWindow::portWatcher() const {
    return port_detect;
}

ZeroconfDiscoveryThread* MainWindow::discovery() const {
    return devices_->discovery();
}

LogListenerThread* MainWindow::logListener() const {
    return logger;
}

void MainWindow::startPortWatcher() {
    port_detect = new PortDetectThread(env_.enumeratePorts);
    port_detect->setChangeProbe(env_.portsChangeProbe);
    connect(port_detect, &PortDetectThread::portsUpdate, devices_.get(), &DeviceListController::mergePorts);
    connect(port_detect, &QuickThread::error, this, &MainWindow::on_work_error);
    port_detect->start();
}

void MainWindow::stopWatchers() {
    retire(port_detect);
    port_detect = nullptr;
    retire(logger);
    logger = nullptr;
    retire(devices_->takeDiscovery());
}

void MainWindow::startFirmwareList() {
    firmware_list = std::make_unique<FirmwareListThread>(env_.updateRepository, env_.http());
    connect(firmware_list.get(), &FirmwareListThread::listLoaded, this, &MainWindow::populate_versions);
    connect(firmware_list.get(), &QuickThread::error, this, &MainWindow::on_work_error);
    firmware_list->start();
}

void MainWindow::startLogListener() {
    logger = new LogListenerThread(env_.logPort);
    connect(logger, &LogListenerThread::logsPending, this, &MainWindow::on_logs_pending);
    logger->start();
}

const FirmwareListThread* MainWindow::firmwareListThread() const {
    return firmware_list.get();
}
