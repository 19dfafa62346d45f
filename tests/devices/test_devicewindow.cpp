// The device list and the log table in the real window (offscreen), fed by
// the watchers and by the log sender of the virtual decoder.
#include <QRegularExpression>
#include <QSignalSpy>

#include "DeviceWindowFixture.h"
#include "LogSender.h"
#include "support/QueuedCount.h"

using namespace consts;
using namespace testsupport;

// Drives the real window through its slots and reads the result back from the table, the tabs and
// the status bar. Tests that rely on row numbers first call awaitFirstPortReport: it lets the port
// watcher put the CP2102 board in row 0 and, unless told otherwise, stops the live discovery, so
// that network rows come only from the test. They then call populate_boards and
// on_zeroconf_discovered as the watchers would. The log test instead sends real datagrams to the
// listener's port and waits for the rows.
TEST_F(DeviceWindow, StartsEmptyWithItsColumns) {
    // No event loop has run yet, so no queued report of the watchers can have added a row.
    EXPECT_EQ(rows(), 0);
    ASSERT_EQ(window->discoveryList->columnCount(), 3);
    const QStringList headers{window->discoveryList->horizontalHeaderItem(0)->text(),
                              window->discoveryList->horizontalHeaderItem(1)->text(),
                              window->discoveryList->horizontalHeaderItem(2)->text()};
    EXPECT_EQ(headers,
              (QStringList{QStringLiteral("IP"), QStringLiteral("Name"), QStringLiteral("Version")}));
    const QHeaderView* header = window->discoveryList->horizontalHeader();
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::ResizeToContents);
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::Stretch);
    EXPECT_EQ(window->discoveryList->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
    // The controls a row enables start disabled: MainWindowTest checks them.
}

TEST_F(DeviceWindow, SupportedBoardsGetRowsOthersAConsoleLineAndAStatusText) {
    awaitFirstPortReport();
    // Removes the row of the first report, so that all the ports below count as new.
    window->discoveryList->setRowCount(0);
    // Capturing starts after the wait, so the console lines of the first report stay out of the
    // comparison.
    testing::internal::CaptureStdout();
    window->populate_boards({ttyS0, pl2303, cp2102, ch340});
    const std::string console = testing::internal::GetCapturedStdout();

    // Filtered ports are printed before the found ones, each group in input order. A port without
    // a description prints "n/a".
    EXPECT_EQ(console, "Filtered: /dev/ttyS0 - n/a\n"
                       "Filtered: /dev/ttyUSB2 - PL2303\n"
                       "Found: /dev/ttyUSB0 - CP2102 USB to UART\n"
                       "Found: /dev/ttyUSB1 - USB2.0-Serial\n");
    // ttyS0 is filtered as well but has no USB IDs, so the text is about the PL2303 only.
    EXPECT_EQ(window->statusbar->currentMessage(),
              QStringLiteral("Not Supported: 0x67b:0x2303 /dev/ttyUSB2 - PL2303"));
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(column(0), (QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")}));
    EXPECT_EQ(column(1),
              (QStringList{QStringLiteral("CP2102 USB to UART"), QStringLiteral("USB2.0-Serial")}));
    EXPECT_EQ(column(2), (QStringList{QString(), QString()}));
    EXPECT_EQ(data(1, ROLE_DEVICE).toInt(), TYP_USB);
    EXPECT_EQ(data(1, DATA_NAME).toString(), QStringLiteral("USB2.0-Serial"));
    EXPECT_EQ(data(1, DATA_ADDR).toString(), QStringLiteral("/dev/ttyUSB1"));
    // Empty for a USB row; a network row keeps its ServiceInfo under this role.
    EXPECT_EQ(data(1, DATA_INFO).toString(), QString());
    // No driver hint on this platform.
    EXPECT_TRUE(window->globalMessage->isHidden());
}

TEST_F(DeviceWindow, UsbRowsFollowThePortListAndKeepTheirSelection) {
    awaitFirstPortReport();
    window->on_zeroconf_discovered(QStringLiteral("qd-dcc-1._http._tcp.local."), QStringLiteral("127.0.0.1"),
                                   record(QStringLiteral("qd-dcc-1._http._tcp.local."),
                                          {QStringLiteral("127.0.0.1")}, {{"Version", QByteArray("1.0")}}));
    window->populate_boards({cp2102, ch340}); // cp2102 again, plus ch340
    // The new board goes below the network row: rows stay in order of arrival and are not
    // regrouped by kind.
    EXPECT_EQ(column(0), (QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("/dev/ttyUSB1")}));
    const QStringList namesBefore = column(1);

    // Selects the CH340 row, which moves from 2 to 1 when the row above it is removed.
    window->discoveryList->selectRow(2);
    window->populate_boards({ch340}); // cp2102 unplugged
    EXPECT_EQ(column(0), (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("/dev/ttyUSB1")}));
    // The rows that stay keep their own names and records.
    EXPECT_EQ(column(1), (QStringList{namesBefore[1], namesBefore[2]}));
    EXPECT_EQ(window->discoveryList->item(1, 0)->data(consts::DATA_NAME).toString(), namesBefore[2]);
    EXPECT_EQ(window->discoveryList->item(0, 0)->data(consts::ROLE_DEVICE).toInt(), consts::TYP_REMOTE);
    const auto selected = window->discoveryList->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // The selection must follow the board to its new row number. Had it stayed on a number or been
    // lost, flashing could go to another device or the tab would be disabled.
    EXPECT_EQ(selected.first().row(), 1);
    EXPECT_TRUE(window->flashTab->isEnabled());

    // An empty port list removes the USB rows only.
    window->populate_boards({});
    EXPECT_EQ(column(0), QStringList{QStringLiteral("127.0.0.1")});
}

TEST_F(DeviceWindow, SelectionEnablesTheControlsOfItsKind) {
    awaitFirstPortReport(); // row 0: the USB board
    // Appended below the board, so this is row 1 in the cases that follow.
    window->on_zeroconf_discovered(
        QStringLiteral("qd-dcc-2._http._tcp.local."), QStringLiteral("::1"),
        record(QStringLiteral("qd-dcc-2._http._tcp.local."), {QStringLiteral("::1")}, {}));
    struct Case {
        int row; // -1: nothing selected
        bool flash, connect, remote;
    };
    // The sequence matters: it goes from board to decoder, to nothing and back again, so each
    // control has to be switched off as well as on.
    for (const Case& c :
         {Case{0, true, true, false}, Case{1, false, false, true}, Case{-1, false, false, false},
          Case{1, false, false, true}, Case{0, true, true, false}}) {
        if (c.row < 0)
            window->discoveryList->clearSelection();
        else
            window->discoveryList->selectRow(c.row);
        EXPECT_EQ(window->flashTab->isEnabled(), c.flash) << c.row;
        EXPECT_EQ(window->serialConnectButton->isEnabled(), c.connect) << c.row;
        EXPECT_EQ(window->remoteTab->isEnabled(), c.remote) << c.row;
    }
    // Row 0 is still selected and its controls are enabled, so this call has to switch them off
    // itself.
    window->enableDiscoveryButton(4711); // any other value
    EXPECT_FALSE(window->flashTab->isEnabled() || window->serialConnectButton->isEnabled() ||
                 window->remoteTab->isEnabled());
}

TEST_F(DeviceWindow, NetworkRowsFilterNamesAndShowVersions) {
    awaitFirstPortReport();
    const QString name = QStringLiteral("QD-DCC-Kitchen._http._tcp.local.");
    const ServiceInfo info = record(name, {QStringLiteral("127.0.0.1"), QStringLiteral("::1")},
                                    {{"Version", QByteArray("1.4.2")}});
    // The record passed here still carries the kitchen decoder's name: the filter must go by the
    // name argument, not by the record.
    window->on_zeroconf_discovered(QStringLiteral("printer._http._tcp.local."), QStringLiteral("127.0.0.1"),
                                   info);
    window->on_zeroconf_discovered(name, QStringLiteral("127.0.0.1"), info);
    // One row per address: the second report for the same name adds a row instead of replacing the
    // first.
    window->on_zeroconf_discovered(name, QStringLiteral("::1"), info);
    const QList<int> kitchen = rowsOf(QStringLiteral("QD-DCC-Kitchen"));
    ASSERT_EQ(kitchen.size(), 2);
    EXPECT_EQ(text(kitchen[0], 0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(text(kitchen[1], 0), QStringLiteral("::1"));
    EXPECT_EQ(text(kitchen[0], 2), QStringLiteral("1.4.2"));
    EXPECT_EQ(data(kitchen[0], ROLE_DEVICE).toInt(), TYP_REMOTE);
    EXPECT_EQ(data(kitchen[0], DATA_NAME).toString(), name);
    EXPECT_EQ(data(kitchen[1], DATA_ADDR).toString(), QStringLiteral("::1"));
    EXPECT_EQ(data(kitchen[0], DATA_INFO).value<ServiceInfo>(), info);
    EXPECT_TRUE(rowsOf(QStringLiteral("printer")).isEmpty());

    // Reported again, with a new version: the same two rows, updated.
    window->discoveryList->selectRow(kitchen[1]);
    ServiceInfo newer = info;
    newer.properties[QByteArrayLiteral("Version")] = QByteArray("1.5.0");
    window->on_zeroconf_discovered(name, QStringLiteral("127.0.0.1"), newer);
    window->on_zeroconf_discovered(name, QStringLiteral("::1"), newer);
    // Rows are matched by name and address together, so both reports find their old row and the
    // row numbers do not change.
    EXPECT_EQ(rowsOf(QStringLiteral("QD-DCC-Kitchen")), kitchen);
    EXPECT_EQ(text(kitchen[1], 2), QStringLiteral("1.5.0"));
    EXPECT_EQ(data(kitchen[1], DATA_INFO).value<ServiceInfo>(), newer);
    EXPECT_TRUE(window->discoveryList->item(kitchen[1], 0)->isSelected());
}

TEST_F(DeviceWindow, ADecoderWithoutUsableVersionIsListedWithAnEmptyCell) {
    awaitFirstPortReport();
    const QString name = QStringLiteral("qd-dcc-old._http._tcp.local.");
    // Three ways to have no version: no key, a key without a value, and bytes that are not UTF-8.
    for (const auto& properties :
         {ServiceInfo::Properties{}, ServiceInfo::Properties{{"Version", std::nullopt}},
          ServiceInfo::Properties{{"Version", QByteArray("\xff")}}}) {
        // Each round starts empty, so the row has to be inserted anew and not just updated.
        window->discoveryList->setRowCount(0);
        testing::internal::CaptureStdout();
        window->on_zeroconf_discovered(name, QStringLiteral("127.0.0.1"),
                                       record(name, {QStringLiteral("127.0.0.1")}, properties));
        // The problem is printed once, and the decoder is listed all the same.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error\n");
        ASSERT_EQ(rowsOf(QStringLiteral("qd-dcc-old")).size(), 1);
        EXPECT_EQ(text(rowsOf(QStringLiteral("qd-dcc-old"))[0], 2), QString());
    }
}

TEST_F(DeviceWindow, RefreshRebuildsFromTheRecordedPortsAndReleasesTheOldDiscovery) {
    // The discovery is left running here, because the test needs a live one for the refresh to
    // replace.
    awaitFirstPortReport(false);
    window->on_zeroconf_discovered(QStringLiteral("qd-dcc-3._http._tcp.local."), QStringLiteral("127.0.0.1"),
                                   record(QStringLiteral("qd-dcc-3._http._tcp.local."),
                                          {QStringLiteral("127.0.0.1")}, {{"Version", QByteArray("1")}}));
    // QPointer turns null when its object is deleted, which makes the deletion visible without
    // touching freed memory.
    QPointer<ZeroconfDiscoveryThread> old = window->discovery();
    ASSERT_FALSE(old.isNull());

    window->discoveryRefreshButton->click();
    // Checked with no event loop in between: the board comes back from the ports the watcher has
    // recorded, not from a new report. The decoder row is gone until it is discovered again.
    EXPECT_EQ(column(0), QStringList{QStringLiteral("/dev/ttyUSB0")});
    EXPECT_NE(window->discovery(), old.data());
    // A deferred deletion needs a running event loop, which processUntil provides.
    EXPECT_TRUE(processUntil([&] { return old.isNull(); })); // stopped, ended, deleted
}

TEST_F(DeviceWindow, OnlyTheCurrentDiscoveryReachesTheList) {
    const QString name = QStringLiteral("qd-dcc-late._http._tcp.local.");
    const ServiceInfo info = record(name, {QStringLiteral("127.0.0.1")}, {{"Version", QByteArray("1")}});
    // It is never started; only its signal is used.
    ZeroconfDiscoveryThread replaced; // stands in for one a refresh has stopped
    QObject::connect(&replaced, &ZeroconfDiscoveryThread::deviceDiscovered, window.get(),
                     &MainWindow::on_zeroconf_discovered);
    // Sender and window live in the same thread, so the slot has run when emit returns. Slot and
    // arguments are the same as below; only the sending object differs, and that must decide.
    emit replaced.deviceDiscovered(name, QStringLiteral("127.0.0.1"), info);
    EXPECT_TRUE(rowsOf(QStringLiteral("qd-dcc-late")).isEmpty());

    emit window->discovery()->deviceDiscovered(name, QStringLiteral("127.0.0.1"), info);
    EXPECT_EQ(rowsOf(QStringLiteral("qd-dcc-late")).size(), 1);
}

TEST_F(DeviceWindow, GermanStatusTexts) {
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    // Called directly, so the status text is there at once and no watcher report is needed.
    window->populate_boards({pl2303});
    EXPECT_EQ(window->statusbar->currentMessage(),
              QStringLiteral("Nicht unterstützt: 0x67b:0x2303 /dev/ttyUSB2 - PL2303"));
    // Later windows share the same qApp, so the language goes back to English.
    window->i18n_init(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(DeviceWindow, LogDatagramsAppearNewestFirst) {
    // Counting starts before the port is checked, so a listener that binds between the two steps
    // is not missed. If the port is already bound, the signal may have come earlier and waiting
    // for it could time out.
    testsupport::QueuedCount listening(window->logListener(), &LogListenerThread::listening);
    if (window->logListener()->boundPort() == 0) {
        ASSERT_TRUE(listening.waitFor(1));
    }
    virtualdecoder::LogSender sender(window->logListener()->boundPort());
    for (const QByteArray& text : {QByteArray("A"), QByteArray("B \xff"), QByteArray("C")})
        ASSERT_TRUE(sender.send(text));
    const QAbstractItemModel* table = window->logTable->model();
    ASSERT_NE(table, nullptr);
    auto cell = [table](int row, int column) { return table->index(row, column).data().toString(); };
    // The datagrams are received in the listener's thread, so rows appear only while events are
    // processed here.
    ASSERT_TRUE(processUntil([&] { return table->rowCount() == 3; }));
    EXPECT_EQ(cell(0, 2), QStringLiteral("C"));
    // An invalid byte is shown as the replacement character U+FFFD and the message is kept, unlike
    // a version text, which is dropped as a whole.
    EXPECT_EQ(cell(1, 2), QStringLiteral("B ") + QChar(0xFFFD));
    EXPECT_EQ(cell(2, 2), QStringLiteral("A"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("127.0.0.1"));
    // The time of arrival varies, so only its form of three two-digit groups is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(cell(0, 0)).hasMatch());
    const QStringList headers{table->headerData(0, Qt::Horizontal).toString(),
                              table->headerData(1, Qt::Horizontal).toString(),
                              table->headerData(2, Qt::Horizontal).toString()};
    EXPECT_EQ(headers,
              (QStringList{QStringLiteral("Zeit"), QStringLiteral("IP"), QStringLiteral("Message")}));
}
