// The context menus of the log table (copy the row pointed at or all rows,
// save as CSV, clear; the table selects nothing, so the menu works on the
// row under the mouse) and of the serial monitor before any board is
// connected (the road tests drive it against the virtual board).
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app/MainWindow.h"
#include "kestrovFlasher/net/LogTableModel.h"
#include "support/NetSandbox.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

namespace {

// 2026-12-18 21:03:04 UTC; the datagrams of a test follow it a second apart.
constexpr qint64 kFirstMs = 1797627784000;

// Formats in the machine's local zone, since fromMSecsSinceEpoch is given no other, so expected
// texts hold wherever the tests run. In UTC, kFirstMs + 2000 gives "21:03:06".
QString shownTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

// Fixture with a shown window on the log page. Tests feed it through add(), open menus directly
// through logTableMenu(), and answer the save dialog through nextPath, so no real dialog or mouse
// is involved.
class ContextMenus : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        Environment env = testsupport::testEnvironment();
        // Stands in for the file dialog and has to be in env before the window is built from it.
        // The lambda reads nextPath only when called, so a test sets it before triggering the
        // save; an empty path means the user cancelled.
        env.saveFileDialog = [this](const Environment::FileDialogRequest& request) {
            requests.push_back(request);
            return nextPath;
        };
        window = std::make_unique<MainWindow>(qApp, env);
        window->resize(800, 860);
        window->show();
        // The log page must be current and the window exposed, because pointAtRow() and the
        // viewport height below depend on a table that has been laid out.
        window->tabWidget->setCurrentWidget(window->logging);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Takes datagrams oldest first; the last one given ends up in row 0. The counter runs on over
    // calls: after a batch of three, the next datagram is stamped kFirstMs + 4000.
    void add(std::initializer_list<std::pair<const char*, const char*>> datagrams) {
        LogBatch batch;
        for (const auto& [ip, message] : datagrams)
            batch.push_back(LogDatagram{kFirstMs + 1000 * qint64(++sent), QString::fromUtf8(ip),
                                        QString::fromUtf8(message)});
        window->logModel()->prepend(std::move(batch));
        QApplication::processEvents();
    }
    // A point inside a row, in the table's viewport.
    QPoint pointAtRow(int row) const {
        // visualRect answers in viewport coordinates, the same ones the menu takes. The row has to
        // exist and be scrolled into view, or the point hits no row.
        return window->logTable->visualRect(window->logModel()->index(row, LogTableModel::MessageColumn))
            .center();
    }
    // Matches the exact shown text, so it depends on the language in force when the menu was
    // built. A missing entry records a test failure and yields null, which choose() checks before
    // going on.
    static QAction* entry(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }
    // Opens the menu at a point, triggers one entry, and closes it.
    void choose(const QPoint& at, const QString& text) {
        QMenu* menu = window->logTableMenu(at);
        QAction* action = entry(menu, text);
        ASSERT_TRUE(action);
        // Checked before the trigger because trigger() called from code does not prove that a user
        // could have clicked the entry.
        ASSERT_TRUE(action->isEnabled()) << text.toStdString();
        action->trigger();
        // The menu belongs to the caller: it is deleted here, and other tests hold it in a
        // unique_ptr.
        delete menu;
    }

    std::unique_ptr<MainWindow> window;
    // One element per dialog asked for, so its size also tells whether a save opened a dialog at
    // all.
    std::vector<Environment::FileDialogRequest> requests;
    QString nextPath;
    // Datagrams added so far in this test; add() raises it before use, so the first is stamped one
    // second after kFirstMs.
    int sent = 0;
    QTemporaryDir dir;
};

} // namespace

TEST_F(ContextMenus, EntriesFollowWhatTheTableHolds) {
    // With no rows yet, even a point that would lie in the first row finds nothing, and all four
    // entries are expected to be there but disabled.
    std::unique_ptr<QMenu> empty(window->logTableMenu(QPoint(5, 5)));
    QStringList texts;
    for (QAction* action : empty->actions())
        if (!action->isSeparator()) {
            texts << action->text();
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }
    // Comparing the whole list pins the order of the entries as well as their texts.
    EXPECT_EQ(texts, (QStringList{"Copy row", "Copy all rows", "Save as CSV...", "Clear"}));

    add({{"10.0.0.7", "one"}});
    // Below the last row there is no row to copy; the rest applies.
    std::unique_ptr<QMenu> below(window->logTableMenu(QPoint(5, window->logTable->viewport()->height() - 2)));
    EXPECT_FALSE(entry(below.get(), "Copy row")->isEnabled());
    EXPECT_TRUE(entry(below.get(), "Copy all rows")->isEnabled());
    EXPECT_TRUE(entry(below.get(), "Save as CSV...")->isEnabled());
    EXPECT_TRUE(entry(below.get(), "Clear")->isEnabled());
    // The form's table still selects nothing.
    EXPECT_EQ(window->logTable->selectionMode(), QAbstractItemView::NoSelection);
}

// The row is fixed when the menu opens, not when the entry is chosen. Rows arriving in between
// must not change what gets copied.
TEST_F(ContextMenus, CopiesTheRowPointedAtEvenWhenNewRowsPushItDown) {
    add({{"10.0.0.7", "first"}, {"10.0.0.8", "second, with comma"}, {"10.0.0.9", "third"}});
    QMenu* menu = window->logTableMenu(pointAtRow(1)); // "second", as the user sees it
    // Pushes "second" from row 1 to row 2 and "third" into row 1. A menu that remembered only the
    // row number would now copy "third".
    add({{"10.0.0.10", "arrived while the menu was open"}});
    entry(menu, "Copy row")->trigger();
    delete menu;
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    // The clipboard carries two forms of the row: tab-separated text without a line end, and CSV
    // with one. The comma forces quotes in the CSV form only. "second" was the second datagram,
    // hence + 2000.
    EXPECT_EQ(copied->text(), shownTime(kFirstMs + 2000) + "\t10.0.0.8\tsecond, with comma");
    EXPECT_EQ(copied->data("text/csv"),
              (shownTime(kFirstMs + 2000) + ",10.0.0.8,\"second, with comma\"\r\n").toUtf8());
    EXPECT_EQ(window->statusbar->currentMessage(), "Copied to the clipboard.");

    // All rows are copied as the table shows them, newest first, joined by line feeds with none
    // after the last. The row pointed at plays no part.
    choose(pointAtRow(0), "Copy all rows");
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringList({shownTime(kFirstMs + 4000) + "\t10.0.0.10\tarrived while the menu was open",
                           shownTime(kFirstMs + 3000) + "\t10.0.0.9\tthird",
                           shownTime(kFirstMs + 2000) + "\t10.0.0.8\tsecond, with comma",
                           shownTime(kFirstMs + 1000) + "\t10.0.0.7\tfirst"})
                  .join("\n"));
}

TEST_F(ContextMenus, SavesTheRowsAsCsvWithHeaders) {
    // One row for each CSV case: nothing to quote, a comma, quotation marks, and a line break
    // inside the message.
    add({{"10.0.0.7", "plain"},
         {"fe80::1", "a,b"},
         {"10.0.0.7", "say \"hi\""},
         {"10.0.0.7", "two\r\nlines"}});
    nextPath = dir.filePath("log.csv");
    choose(pointAtRow(0), "Save as CSV...");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].caption, "Save log messages as CSV");
    EXPECT_EQ(requests[0].filter, "CSV files (*.csv);;All Files (*)");
    EXPECT_EQ(requests[0].defaultSuffix, "csv");
    // The request's dir holds a whole suggested path, file name included, not just a folder.
    EXPECT_TRUE(QFileInfo(requests[0].dir).fileName().startsWith("log-messages-"));
    EXPECT_TRUE(requests[0].dir.endsWith(".csv")) << requests[0].dir.toStdString();
    EXPECT_EQ(window->statusbar->currentMessage(), "Saved to " + nextPath + ".");

    QFile file(nextPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each record ends in CR LF and a header line comes first. Fields with a comma, a quotation
    // mark or a line break are quoted, and inner marks are doubled: say "hi" becomes "say ""hi""".
    // The colons of fe80::1 need no quoting. The file is opened without text translation, so the
    // line ends are compared byte for byte.
    const QByteArray expected =
        ("Zeit,IP,Message\r\n" + shownTime(kFirstMs + 4000) + ",10.0.0.7,\"two\r\nlines\"\r\n" +
         shownTime(kFirstMs + 3000) + ",10.0.0.7,\"say \"\"hi\"\"\"\r\n" + shownTime(kFirstMs + 2000) +
         ",fe80::1,\"a,b\"\r\n" + shownTime(kFirstMs + 1000) + ",10.0.0.7,plain\r\n")
            .toUtf8();
    EXPECT_EQ(file.readAll(), expected);
    file.close();

    // The next save starts in the folder of this one; cancelling writes nothing.
    nextPath.clear();
    choose(pointAtRow(0), "Save as CSV...");
    ASSERT_EQ(requests.size(), 2u);
    // The suggested path's folder must equal the temporary directory, where the first save went.
    EXPECT_EQ(QFileInfo(requests[1].dir).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    // Cancelling leaves the earlier message standing. The name is built from dir again because
    // nextPath is empty by now.
    EXPECT_EQ(window->statusbar->currentMessage(), "Saved to " + dir.filePath("log.csv") + ".");

    // A folder that is not there: the status bar says so.
    nextPath = dir.filePath("missing/log.csv");
    // The folder "missing" is never created, so the file cannot be opened for writing. Only the
    // start of the message is compared; the reason after the colon is left open.
    choose(pointAtRow(0), "Save as CSV...");
    EXPECT_TRUE(window->statusbar->currentMessage().startsWith("Cannot write " + nextPath + ": "))
        << window->statusbar->currentMessage().toStdString();
    EXPECT_FALSE(QFile::exists(nextPath));
}

TEST_F(ContextMenus, ClearEmptiesTheTableAndTheCapStillHolds) {
    add({{"10.0.0.7", "old"}, {"10.0.0.7", "older"}});
    choose(pointAtRow(0), "Clear");
    EXPECT_EQ(window->logTable->model()->rowCount(), 0);

    LogBatch flood;
    // Fills the model directly with one datagram more than the cap of 10000, after a clear. All
    // share one time, so only their place in the batch orders them.
    for (int i = 0; i < 10001; ++i)
        flood.push_back(LogDatagram{kFirstMs, QStringLiteral("10.0.0.7"), QString::number(i)});
    window->logModel()->prepend(std::move(flood));
    EXPECT_EQ(window->logTable->model()->rowCount(), 10000);
    // Number 10000 came last and sits in row 0. Number 0, the oldest, was dropped, which leaves
    // number 1 in the last row, 9999. Column 2 is the message.
    EXPECT_EQ(window->logTable->model()->index(0, 2).data().toString(), "10000");
    EXPECT_EQ(window->logTable->model()->index(9999, 2).data().toString(), "1");
}

TEST_F(ContextMenus, GermanEntries) {
    // The language has to change before the menu is built, since the menu takes its texts at that
    // moment.
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    std::unique_ptr<QMenu> menu(window->logTableMenu(QPoint(5, 5)));
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    // Back to English once the texts are collected: the catalogue is installed on the application,
    // not only on this window.
    window->i18n_init(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(texts,
              (QStringList{QString::fromUtf8("Zeile kopieren"), QString::fromUtf8("Alle Zeilen kopieren"),
                           QString::fromUtf8("Als CSV speichern..."), QString::fromUtf8("Leeren")}));
}

TEST_F(ContextMenus, MonitorMenuWithoutAPort) {
    std::unique_ptr<QMenu> menu(window->monitorMenu());
    // The output area's own entries (copy, select all), a separator, ours.
    const QList<QAction*> all = menu->actions();
    // At least one entry of the output area, the separator and our five make seven. Positions are
    // counted from the end because the number of the area's own entries is not fixed here.
    ASSERT_GE(all.size(), 7);
    EXPECT_TRUE(all.at(all.size() - 6)->isSeparator());
    QStringList ours;
    for (QAction* action : all.mid(all.size() - 5))
        ours << action->text();
    EXPECT_EQ(ours, (QStringList{"Clear", "Save to file...", "Timestamps", "Pause auto-scroll",
                                 "Baud rate (115200)"}));
    // Nothing shown yet: nothing to clear or save.
    EXPECT_FALSE(menu->actions().at(menu->actions().size() - 5)->isEnabled());
    EXPECT_FALSE(menu->actions().at(menu->actions().size() - 4)->isEnabled());
    menu.reset();

    // A rate chosen before any port exists waits for the connect.
    window->setMonitorBaud(74880);
    // With no port open the rate is only remembered, and the status bar announces it for the next
    // connect.
    EXPECT_EQ(window->monitorBaud(), 74880);
    EXPECT_EQ(window->statusbar->currentMessage(), "The serial monitor connects at 74880 baud.");

    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    // A menu built anew shows both changes at once, the German texts and the rate of 74880 in the
    // last entry.
    menu.reset(window->monitorMenu());
    QStringList german;
    for (QAction* action : menu->actions().mid(menu->actions().size() - 5))
        german << action->text();
    window->i18n_init(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(german, (QStringList{"Leeren", "In Datei speichern...", "Zeitstempel",
                                   "Automatisches Scrollen anhalten", "Baudrate (74880)"}));
}

// Goes the way of a real click, from the event to the popup, where the other tests ask for the
// menu directly.
TEST_F(ContextMenus, ARightClickOpensEachMenu) {
    const struct {
        QWidget* page;
        QAbstractScrollArea* area;
        const char* entry;
    } cases[] = {
        {window->logging, window->logTable, "Save as CSV..."},
        {window->serialTab, window->serialTextEdit, "Pause auto-scroll"},
    };
    for (const auto& c : cases) {
        window->tabWidget->setCurrentWidget(c.page);
        QApplication::processEvents();
        const QPoint at(5, 5);
        // Sent to the viewport, because that is the widget under the mouse in a scroll area. The
        // event carries the local point and its global counterpart.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, c.area->viewport()->mapToGlobal(at));
        QApplication::sendEvent(c.area->viewport(), &click);
        // sendEvent has to return while the menu is still open, so the handler must not block in a
        // nested event loop. The menu is then found as the application's active popup.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << c.entry;
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        EXPECT_TRUE(texts.contains(c.entry)) << texts.join(" | ").toStdString();
        // Turns null when the menu is destroyed, which shows that a closed menu does not pile up
        // in the window with each right click.
        QPointer<QMenu> closed(menu);
        menu->close();
        // Closed menus go with the next turn of the event loop.
        QTest::qWait(20);
        // Delivers deletions still waiting in the queue, so the check below does not hang on the
        // event loop's timing.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(closed.isNull()) << c.entry;
    }
}
