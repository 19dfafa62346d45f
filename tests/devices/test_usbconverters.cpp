// Converters that are plugged in but have no serial port, found in a fake
// USB device list, and the window's driver-hint area that names the cause.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "app/MainWindow.h"
#include "kestrovFlasher/devices/usbconverters.h"
#include "support/NetSandbox.h"
#include "support/PortFixtures.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

namespace {

// A sysfs tree of USB devices as the kernel lays it out: devices under
// /sys/devices, links to them under /sys/bus/usb/devices, drivers under
// /sys/bus/usb/drivers.
class FakeSysfs {
public:
    QString root() const { return dir_.path(); }

    // One USB device with one interface ":1.0"; driver empty: none bound;
    // tty: the interface's serial-port folder ("ttyUSB0", "tty") or empty.
    void add(const QString& name, const QString& vid, const QString& pid, const QString& driver,
             const QString& tty) {
        const QString device = root() + QStringLiteral("/devices/pci0000:00/usb1/") + name;
        const QString interface = device + QLatin1Char('/') + name + QStringLiteral(":1.0");
        QDir().mkpath(interface);
        write(device + QStringLiteral("/idVendor"), vid);
        write(device + QStringLiteral("/idProduct"), pid);
        if (!tty.isEmpty())
            QDir().mkpath(interface + QLatin1Char('/') + tty);
        if (!driver.isEmpty()) {
            const QString drivers = root() + QStringLiteral("/bus/usb/drivers/") + driver;
            QDir().mkpath(drivers);
            QFile::link(drivers, interface + QStringLiteral("/driver"));
        }
        const QString links = root() + QStringLiteral("/bus/usb/devices/");
        QDir().mkpath(links);
        QFile::link(device, links + name);
        QFile::link(interface, links + name + QStringLiteral(":1.0"));
    }
    void remove(const QString& name) {
        const QString links = root() + QStringLiteral("/bus/usb/devices/");
        QFile::remove(links + name);
        QFile::remove(links + name + QStringLiteral(":1.0"));
    }

private:
    static void write(const QString& path, const QString& text) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text.toLatin1() + '\n');
    }
    QTemporaryDir dir_;
};

TEST(UsbConverters, OnlySupportedConvertersWithoutSerialPortAreStranded) {
    FakeSysfs sys;
    sys.add("1-1", "1a86", "7523", "ch341", "ttyUSB0"); // a working CH340
    sys.add("1-2", "10c4", "ea60", "usbfs", "");        // CP210x taken by a program (brltty)
    sys.add("1-3", "0403", "6001", "", "");             // FT232 without driver
    sys.add("1-4", "067b", "2303", "", "");             // PL2303: not a board of ours
    sys.add("1-5", "1a86", "7523", "cdc_acm", "tty");   // a port in a "tty" folder
    sys.add("1-6", "1a86", "7523", "brltty_usb", "");   // taken by some other driver

    const QList<usbconverters::Stranded> stranded = usbconverters::strandedConverters(sys.root());
    ASSERT_EQ(stranded.size(), 3);
    EXPECT_EQ(stranded[0].device, QStringLiteral("1-2"));
    EXPECT_EQ(stranded[0].vid, 0x10C4);
    EXPECT_EQ(stranded[0].driver, QStringLiteral("usbfs"));
    EXPECT_EQ(stranded[1].device, QStringLiteral("1-3"));
    EXPECT_EQ(stranded[1].driver, QString());
    EXPECT_EQ(stranded[2].device, QStringLiteral("1-6"));
    EXPECT_EQ(stranded[2].driver, QStringLiteral("brltty_usb"));

    EXPECT_EQ(usbconverters::strandedText({stranded[0]}),
              QStringLiteral(
                  "A board with converter CP210x is plugged in, but a program has taken it over, so it "
                  "has no serial port. Often this is the braille display service brltty: if you use no "
                  "braille display, remove it with \"sudo apt remove brltty\", then unplug the board and "
                  "plug it in again."));
    EXPECT_EQ(usbconverters::strandedText({stranded[1]}),
              QStringLiteral(
                  "A board with converter FT232 is plugged in, but no driver serves it, so it has no "
                  "serial port. Load the driver with \"sudo modprobe ftdi_sio\", then unplug the board and "
                  "plug it in again."));
    EXPECT_EQ(usbconverters::strandedText({stranded[2]}),
              QStringLiteral(
                  "A board with converter CH340 is plugged in, but the driver \"brltty_usb\" has taken "
                  "it, so it has no serial port. Stop the program or service that uses this driver, then "
                  "unplug the board and plug it in again."));
}

TEST(UsbConverters, NoDeviceListMeansNothingStranded) {
    EXPECT_TRUE(usbconverters::strandedConverters(QString()).isEmpty());
    EXPECT_TRUE(usbconverters::strandedConverters(QStringLiteral("/nonexistent-kestrov-sysfs")).isEmpty());
}

TEST(UsbConverterHint, DriverHintAreaNamesTheCauseUntilABoardIsListedOrTheConverterGoes) {
    REQUIRE_PRIVATE_NETWORK();
    FakeSysfs sys;
    sys.add("3-1", "1a86", "7523", "usbfs", "");
    Environment env = testsupport::testEnvironment();
    env.sysfsRoot = sys.root();
    MainWindow window(qApp, env);

    window.populate_boards({});
    EXPECT_FALSE(window.globalMessage->isHidden());
    EXPECT_EQ(window.globalMessageTitle->text(), QStringLiteral("Board without serial port"));
    EXPECT_TRUE(window.globalMessageText->text().startsWith(
        QStringLiteral("A board with converter CH340 is plugged in, but a program has taken it over")));

    // Once the converter has its port, the board is listed and the hint goes.
    window.populate_boards({testsupport::usbPort("ttyUSB0", 0x1A86, 0x7523, "USB2.0-Serial")});
    EXPECT_TRUE(window.globalMessage->isHidden());

    // Plugged in without port again: the port list does not change, the timer's look finds it.
    window.populate_boards({});
    window.discoveryList->setRowCount(0);
    window.checkConverters();
    EXPECT_FALSE(window.globalMessage->isHidden());
    sys.remove("3-1");
    window.checkConverters();
    EXPECT_TRUE(window.globalMessage->isHidden());
}

} // namespace
