/*
 * Keeps one table in step with three sources: port reports, network discovery and addresses typed
 * by the user. Each source ends in DeviceRows::put(), which updates a matching row or appends one,
 * so repeated reports do not pile up. Port reports may also remove USB rows, while a restart of
 * the discovery empties the whole table and puts back the typed addresses from manualDecoders_.
 * The identity of the current discovery decides which reports still count. Two hints share one
 * message area, and flags remember what has been shown or detected between calls.
 */
#include "app/devicelistcontroller.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "app/devicerows.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/devices/devicelist.h"
#include "kestrovFlasher/devices/usbconverters.h"
#include "kestrovFlasher/environment/Environment.h"
#include "kestrovFlasher/net/ZeroconfDiscoveryThread.h"
#include "kestrovFlasher/net/decoderaddress.h"

DeviceListController::DeviceListController(const Widgets& widgets, const Environment& env, QObject* parent)
    : QObject(parent), w_(widgets), env_(env), driversUrl_(devicelist::driversUrl()) {
    // Qt emits customContextMenuRequested only under this policy. For a scroll area such as the
    // table the position is relative to the viewport, so the viewport, not the table, has to map
    // it to the screen.
    w_.list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w_.list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu()->popup(w_.list->viewport()->mapToGlobal(at)); });
}

// Sorts the ports first: unsupported ones are only reported, supported ones become rows. The rows
// are then brought in line by a plan of removals, refreshes and additions, and the hints come
// last.
void DeviceListController::mergePorts(const PortList& ports) {
    const devicelist::PortGroups groups = devicelist::group_ports(ports);
    for (const PortInfo& port : groups.other) {
        if (const auto text = devicelist::notSupportedText(port))
            w_.status->showMessage(*text);
        consoleLine(QStringLiteral("Filtered: ") + port.printable);
    }
    for (const PortInfo& port : groups.supported)
        consoleLine(QStringLiteral("Found: ") + port.printable);

    // The USB rows follow the current list; network rows are left alone.
    DeviceRows rows(w_.list);
    // One entry per table row, in row order, because the plan answers with row numbers. Rows that
    // are not USB hold their place with an empty entry: a board at /dev/ttyUSB0 followed by a
    // decoder gives ["/dev/ttyUSB0", none].
    QList<std::optional<QString>> usbAddresses;
    for (int row = 0; row < rows.count(); ++row) {
        const std::optional<DeviceRow> record = rows.at(row);
        usbAddresses << (record && record->kind == consts::TYP_USB ? std::optional<QString>(record->address)
                                                                   : std::nullopt);
    }
    const devicelist::UsbRowPlan plan = devicelist::planUsbRows(usbAddresses, groups.supported);
    for (int row : plan.remove) // highest first: the rows above keep their index
        rows.remove(row);
    // The name is not part of the match, so a port whose description has changed updates its row
    // instead of getting a second one. Only two texts are given, which leaves the third column as
    // it is.
    for (const auto& refreshed : plan.refresh) {
        const PortInfo& port = refreshed.second;
        rows.put({consts::TYP_USB, port.description, port.device, QString()}, {port.device, port.description},
                 false);
    }
    for (const PortInfo& port : plan.append)
        rows.put({consts::TYP_USB, port.description, port.device, QString()},
                 {port.device, port.description, QString()}, false);

    // boardsDetected_ is set once supported boards have ended the hint and is not reset here, so
    // later decisions know that a board has been seen in this run.
    switch (devicelist::driverHint(!groups.supported.isEmpty(), boardsDetected_, driversUrl_)) {
    case devicelist::DriverHint::Show:
        emit hintShown(devicelist::driverHintTitle(), devicelist::driverHintText(driversUrl_));
        break;
    case devicelist::DriverHint::Hide:
        emit hintHidden();
        boardsDetected_ = true;
        break;
    case devicelist::DriverHint::Leave:
        break;
    }
    // Comes after the driver hint because both use the same message area: when a converter is
    // stranded, its more specific text is the one shown last.
    updateConverterHint(!groups.supported.isEmpty());
}

void DeviceListController::updateConverterHint(bool boardsListed) {
    // With a board listed, sysfs is not read at all and the empty list ends the hint.
    const QList<usbconverters::Stranded> stranded =
        boardsListed ? QList<usbconverters::Stranded>() : usbconverters::strandedConverters(env_.sysfsRoot);
    if (!stranded.isEmpty()) {
        emit hintShown(usbconverters::strandedTitle(), usbconverters::strandedText(stranded));
        // Marks the hint as raised here. Without the flag, each look by the timer that finds
        // nothing would emit hintHidden and wipe a driver hint shown by mergePorts().
        converterHintShown_ = true;
    } else if (converterHintShown_) {
        emit hintHidden();
        converterHintShown_ = false;
    }
}

// Has no port report to go by, so it takes the answer from the table: one USB row is enough, and
// the loop stops there.
void DeviceListController::checkConverters() {
    bool boardsListed = false;
    DeviceRows rows(w_.list);
    for (int row = 0; row < rows.count() && !boardsListed; ++row) {
        const std::optional<DeviceRow> record = rows.at(row);
        boardsListed = record && record->kind == consts::TYP_USB;
    }
    updateConverterHint(boardsListed);
}

void DeviceListController::restartDiscovery() {
    if (discovery_)
        discovery_->stop(); // ends by itself and is deleted then
    auto* discovery = new ZeroconfDiscoveryThread();
    // The lambda carries its discovery's pointer along, so that mergeDiscovered() can tell reports
    // of a replaced discovery from current ones. The pointer is only compared there, not
    // dereferenced.
    connect(discovery, &ZeroconfDiscoveryThread::deviceDiscovered, this,
            [this, discovery](const QString& name, const QString& address, const ServiceInfo& info) {
                mergeDiscovered(discovery, name, address, info);
            });
    // The thread deletes itself once it has finished, so nobody has to wait for a replaced one.
    // discovery_ is a QPointer and becomes null if its thread goes this way.
    connect(discovery, &QThread::finished, discovery, &QObject::deleteLater);
    discovery->start();
    discovery_ = discovery;

    QTableWidget* list = w_.list;
    // USB rows go too and return with the next mergePorts().
    list->setRowCount(0);
    list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    list->setColumnCount(3);
    list->setHorizontalHeaderLabels(
        {WindowText::tr("IP"), WindowText::tr("Name"), WindowText::tr("Version")});
    // The resize modes need existing sections, so they are set after setColumnCount().
    list->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    list->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    for (const QString& address : manualDecoders_)
        putManualDecoder(address);
}

ZeroconfDiscoveryThread* DeviceListController::discovery() const {
    return discovery_.data();
}

// Hands the thread over and forgets it. From then on its late reports no longer match discovery_
// and are dropped by mergeDiscovered().
ZeroconfDiscoveryThread* DeviceListController::takeDiscovery() {
    ZeroconfDiscoveryThread* discovery = discovery_.data();
    discovery_ = nullptr;
    return discovery;
}

QMenu* DeviceListController::menu() {
    auto* menu = new QMenu(w_.list);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(WindowText::tr("Add decoder by address..."), this,
                    &DeviceListController::addDecoderByAddress);
    return menu;
}

void DeviceListController::addDecoderByAddress() {
    emit actionStarted();
    const QString typed =
        env_.askText(w_.dialogParent, WindowText::tr("Add decoder by address"),
                     WindowText::tr("IPv4 or IPv6 address of the decoder (for example 192.168.4.1):"));
    // Cancelled or blank input ends here without a refusal.
    if (!typed.trimmed().isEmpty())
        addDecoderAt(typed);
}

bool DeviceListController::addDecoderAt(const QString& typed) {
    const std::optional<QString> address = decoderaddress::parseAddress(typed);
    if (!address) {
        emit refused(WindowText::tr("\"%1\" is no IPv4 or IPv6 address. Type the decoder's address, for "
                                    "example 192.168.4.1.")
                         .arg(typed.trimmed()));
        return false;
    }
    // A short wait on the window, as for the decoder's other requests.
    w_.status->showMessage(WindowText::tr("Asking %1...").arg(*address));
    // Override cursors are stacked, so this one needs exactly one restore on the failure path and
    // one on the success path.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        decoderaddress::checkAnswers(*address, env_.decoderHttpPort, env_.http());
    } catch (const net::NetworkError& e) {
        QApplication::restoreOverrideCursor();
        w_.status->showMessage(
            WindowText::tr("No decoder answers at %1 (%2). Check the address, and that this computer is in "
                           "the decoder's network.")
                .arg(*address, QString::fromUtf8(e.what())));
        return false;
    }
    QApplication::restoreOverrideCursor();
    // Only an address that has answered gets this far. Adding it twice keeps one entry here, and
    // the matching row is updated in place.
    if (!manualDecoders_.contains(*address))
        manualDecoders_.append(*address);
    putManualDecoder(*address);
    w_.status->showMessage(WindowText::tr("Decoder at %1 added.").arg(*address));
    return true;
}

void DeviceListController::putManualDecoder(const QString& address) {
    // The address serves as the record's name too, and put() matches names here. A discovery that
    // reports the same address under a service name therefore gets a row of its own.
    DeviceRows(w_.list).put({consts::TYP_REMOTE, address, address,
                             QVariant::fromValue(decoderaddress::recordFor(address, env_.decoderHttpPort))},
                            {address, WindowText::tr("added by address"), QString()}, true);
}

void DeviceListController::mergeDiscovered(const QObject* from, const QString& name, const QString& address,
                                           const ServiceInfo& info) {
    // A report of a discovery that a refresh has replaced may still be on its
    // way; the emptied list must not get it.
    if (from && from != discovery_.data())
        return;
    if (!devicelist::passesNameFilter(name))
        return;
    const auto version = devicelist::versionText(info);
    // The same service at the same address keeps its one row.
    DeviceRows(w_.list).put({consts::TYP_REMOTE, name, address, QVariant::fromValue(info)},
                            {address, devicelist::instanceLabel(name), version.value_or(QString())}, true);
    // A service without a version is still listed, with an empty third column.
    if (!version)
        consoleLine(QStringLiteral("Error"));
}

QString DeviceListController::selected(int* kind) const {
    // Set before the early returns, so the caller gets a defined kind even when nothing is
    // selected.
    if (kind)
        *kind = consts::TYP_UNKNOWN;
    const QModelIndexList rows = w_.list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return QString();
    // The record is stored in column 0 only, whichever cell was clicked.
    const QTableWidgetItem* first = w_.list->item(rows.first().row(), 0);
    if (!first)
        return QString();
    const DeviceRow record = DeviceRows::recordOf(*first);
    if (kind)
        *kind = record.kind;
    return record.address;
}
