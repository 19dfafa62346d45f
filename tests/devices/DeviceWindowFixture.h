#pragma once
// The real window (offscreen) with a port list of one supported board and a
// serial port, in the private network, and helpers to read its device list.
#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "app/MainWindow.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/devices/PortDetectThread.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "kestrovFlasher/net/ZeroconfDiscoveryThread.h"
#include "support/DiscoveryFixture.h"
#include "support/NetSandbox.h"
#include "support/PortFixtures.h"
#include "support/TestEnvironment.h"

namespace testsupport {

inline const PortInfo cp2102 =
    usbPort(QStringLiteral("ttyUSB0"), 0x10C4, 0xEA60, QStringLiteral("CP2102 USB to UART"));
inline const PortInfo ch340 =
    usbPort(QStringLiteral("ttyUSB1"), 0x1A86, 0x7523, QStringLiteral("USB2.0-Serial"));
inline const PortInfo pl2303 = usbPort(QStringLiteral("ttyUSB2"), 0x067B, 0x2303, QStringLiteral("PL2303"));
inline const PortInfo ttyS0 = port(QStringLiteral("ttyS0"));

inline ServiceInfo record(const QString& name, QStringList addresses, ServiceInfo::Properties properties) {
    ServiceInfo info;
    info.type = QStringLiteral("_http._tcp.local.");
    info.name = name;
    info.addresses = std::move(addresses);
    info.properties = std::move(properties);
    return info;
}

class DeviceWindow : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        Environment env = testsupport::testEnvironment();
        env.enumeratePorts = [] { return PortList{cp2102, ttyS0}; };
        window = std::make_unique<MainWindow>(qApp, env);
    }
    void TearDown() override { window.reset(); }

    QString text(int row, int column) const {
        const QTableWidgetItem* item = window->discoveryList->item(row, column);
        return item ? item->text() : QString();
    }
    QVariant data(int row, int role) const { return window->discoveryList->item(row, 0)->data(role); }
    int rows() const { return window->discoveryList->rowCount(); }
    QStringList column(int c) const {
        QStringList out;
        for (int r = 0; r < rows(); ++r)
            out << text(r, c);
        return out;
    }
    // Rows whose Name column starts with the given instance name.
    QList<int> rowsOf(const QString& instance) const {
        QList<int> out;
        for (int r = 0; r < rows(); ++r)
            if (text(r, 1) == instance)
                out << r;
        return out;
    }
    // Lets the queued reports of the watchers arrive until done() holds.
    bool processUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return done();
    }
    // The watcher's first report: it comes shortly after start. Then the
    // window's discovery is stopped and its rows removed: decoders of other
    // test programs running in the same namespace would show up otherwise.
    void awaitFirstPortReport(bool quietNetwork = true) {
        ASSERT_TRUE(processUntil([&] { return window->portWatcher()->recorded() != nullptr && rows() > 0; }));
        if (!quietNetwork)
            return;
        ZeroconfDiscoveryThread* discovery = window->discovery();
        discovery->stop();
        ASSERT_TRUE(discovery->waitEnded(5000));
        QCoreApplication::sendPostedEvents();
        for (int r = rows() - 1; r >= 0; --r)
            if (data(r, consts::ROLE_DEVICE).toInt() == consts::TYP_REMOTE)
                window->discoveryList->removeRow(r);
    }

    std::unique_ptr<MainWindow> window;
};

} // namespace testsupport
