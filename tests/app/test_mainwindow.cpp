// The window as a user first meets it: texts, translation, pages, start-up state.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "app/MainWindow.h"
#include "support/NetSandbox.h"
#include "support/TestEnvironment.h"

namespace {

std::unique_ptr<MainWindow> makeWindow() {
    return std::make_unique<MainWindow>(qApp, testsupport::testEnvironment());
}

// Gives each test a fresh window that is built but not shown. Tests that depend on visibility,
// layout or real sizes call show() themselves.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window starts discovery, the log listener and the index fetch.
        REQUIRE_PRIVATE_NETWORK();
        window = makeWindow();
    }
    // Held by pointer so that a test can destroy the window early and look at what remains.
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MainWindowTest, TitleAndBuildLabelCarryVersionAndBuildId) {
    const QString title = QStringLiteral("Morvent - Kestrov Flasher (v0.5.3)");
    const QString build =
        QStringLiteral("<b>Morvent Kestrov Flasher</b><br/>Build ") + MainWindow::build_id();
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_EQ(window->buildLabel->text(), build);
    // A brace left in the text would mean a placeholder that was never filled in.
    EXPECT_FALSE(window->label_8->text().contains(QLatin1Char('{')));

    // Switching twice repeats the filling of the texts on a window already filled. Version and
    // build id must neither vanish nor appear twice, and both texts read the same in German.
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_EQ(window->buildLabel->text(), build);
}

TEST_F(MainWindowTest, GermanLocaleLoadsTheCatalogueEnglishKeepsTheForm) {
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    // The form's own texts are English, so only German needs a catalogue; for English it is empty
    // and the form's texts come back.
    EXPECT_FALSE(window->catalogue()->isEmpty());
    EXPECT_EQ(window->eraseButton->text(), QStringLiteral("Flash löschen"));
    EXPECT_EQ(window->tabWidget->tabText(4), QStringLiteral("Über"));
    // Texts that are German already stay as they are.
    EXPECT_EQ(window->enableLoggingButton->text(), QStringLiteral("Remote-Logging aktivieren"));

    window->i18n_init(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(window->catalogue()->isEmpty());
    EXPECT_EQ(window->eraseButton->text(), QStringLiteral("Erase Flash"));
    EXPECT_EQ(window->tabWidget->tabText(4), QStringLiteral("About"));
}

TEST_F(MainWindowTest, RepeatedInitInstallsOneCatalogue) {
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    // The precondition for the check below: without an active translation, the English text after
    // the removal would prove nothing.
    ASSERT_EQ(QCoreApplication::translate("MainWindow", "Erase Flash"), QStringLiteral("Flash löschen"));
    // Had the catalogue been installed twice, one removal would leave it active.
    qApp->removeTranslator(const_cast<QTranslator*>(window->catalogue()));
    // With no translator left for it, translate() returns the source text itself.
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Erase Flash"), QStringLiteral("Erase Flash"));
}

TEST_F(MainWindowTest, TabsInOrderBelowThePagesFlashFirst) {
    const QStringList names = {"flashTab", "remoteTab", "serialTab", "logging", "aboutTab"};
    const QStringList texts = {"Flash", "Remote", "Serial Monitor", "Log Messages", "About"};
    // Stops the test on a wrong count, since the loop reads widget(i) for each name. Names and
    // texts are parallel lists in tab order.
    ASSERT_EQ(window->tabWidget->count(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(window->tabWidget->widget(i)->objectName(), names[i]);
        EXPECT_EQ(window->tabWidget->tabText(i), texts[i]);
    }
    EXPECT_EQ(window->tabWidget->tabPosition(), QTabWidget::South);
    EXPECT_EQ(window->tabWidget->currentIndex(), 0);
}

TEST_F(MainWindowTest, ResizingMovesNothingOnFlashAndRemotePagesAndKeepsHeightLimits) {
    window->show();
    QList<QWidget*> fixed;
    // Takes only the direct child widgets of both pages. Widgets nested deeper move with their
    // parent, and the cast skips children that are not widgets.
    for (QWidget* page : {window->flashTab, window->remoteTab})
        for (QObject* child : page->children())
            if (auto* w = qobject_cast<QWidget*>(child))
                fixed << w;
    QList<QRect> before;
    for (QWidget* w : fixed)
        before << w->geometry();
    // Two positions are pinned as absolute numbers, because the comparison before and after the
    // resize would not notice a widget that was misplaced from the start.
    EXPECT_EQ(window->label->geometry(), QRect(11, 61, 447, 51));
    EXPECT_EQ(window->uploadSupportRemote->geometry(), QRect(19, 180, 191, 21));

    window->resize(1400, 1300);
    // Lets pending layout work run, so the geometries read next are the final ones.
    QApplication::processEvents();
    for (int i = 0; i < fixed.size(); ++i)
        EXPECT_EQ(fixed[i]->geometry(), before[i]) << fixed[i]->objectName().toStdString();
    // The frame's layout keeps it at its preferred height, well within 300.
    EXPECT_LE(window->frame->height(), 300);
    // Both the limit and the height actually taken are checked after the window has grown to 1300.
    EXPECT_EQ(window->discoveryList->maximumHeight(), 100);
    EXPECT_LE(window->discoveryList->height(), 100);
}

TEST_F(MainWindowTest, TablesAreReadOnlyAndSelectWholeRows) {
    EXPECT_EQ(window->discoveryList->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(window->discoveryList->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(window->discoveryList->selectionBehavior(), QAbstractItemView::SelectRows);
    // Visibility is only meaningful on a shown window.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(window->discoveryList->verticalHeader()->isVisible());
    EXPECT_TRUE(window->discoveryList->horizontalHeader()->isVisible());
    EXPECT_EQ(window->logTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Unlike the device list, the log table allows no selection, so its context menu has to work
    // from the mouse position instead.
    EXPECT_EQ(window->logTable->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(window->logTable->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(window->logTable->horizontalHeader()->stretchLastSection());
    // The column order also fixes the numbers used elsewhere: column 2 is the message. "Zeit" is
    // the header in the English window too.
    const QStringList headers = {"Zeit", "IP", "Message"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(window->logTable->model()->headerData(i, Qt::Horizontal).toString(), headers[i]);
}

TEST_F(MainWindowTest, StartsWithDeviceControlsDisabledAndTheLoadingMessage) {
    EXPECT_FALSE(window->flashTab->isEnabled());
    EXPECT_FALSE(window->remoteTab->isEnabled());
    // The serial page stays usable while its connect button is off, unlike the flash and remote
    // pages, which are disabled as a whole.
    EXPECT_FALSE(window->serialConnectButton->isEnabled());
    EXPECT_TRUE(window->serialTab->isEnabled());
    // isHidden() asks whether the widget itself was hidden. isVisible() would be false here for
    // any widget, as the window is not shown.
    EXPECT_TRUE(window->globalMessage->isHidden());
    // Read straight after construction; the test runs no events in between that could bring a
    // later message.
    EXPECT_EQ(window->statusbar->currentMessage(), QStringLiteral("Loading firmware list..."));
    EXPECT_FALSE(window->fileopenButton->icon().isNull());
    EXPECT_FALSE(window->discoveryRefreshButton->icon().isNull());
    EXPECT_FALSE(window->windowIcon().isNull());
    // ReturnByValue selects the overload that returns a pixmap rather than a pointer to one.
    EXPECT_FALSE(window->label_6->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Dialog));
}

// An update sets both text and bar, and a value of 0 takes the bar back from 100. An error brings
// a text but no value.
TEST_F(MainWindowTest, WorkUpdateSetsStatusAndProgress) {
    window->on_work_update(QStringLiteral("Writing at 0x00000000..."), 100);
    EXPECT_EQ(window->statusbar->currentMessage(), QStringLiteral("Writing at 0x00000000..."));
    EXPECT_EQ(window->progressBar->value(), 100);
    window->on_work_update(QStringLiteral("Connecting..."), 0);
    EXPECT_EQ(window->progressBar->value(), 0);
    window->on_work_error(QStringLiteral("Failed to connect"));
    EXPECT_EQ(window->statusbar->currentMessage(), QStringLiteral("Failed to connect"));
    EXPECT_EQ(window->progressBar->value(), 0); // an error keeps the bar
}

TEST_F(MainWindowTest, LongStatusIsShortenedAndShownWholeAsToolTip) {
    // Shown and laid out first, so that the status bar has its real width when it decides whether
    // a text fits.
    window->show();
    QApplication::processEvents();
    const QString advice = QStringLiteral(
        "You may not open /dev/ttyUSB0: it belongs to the group \"dialout\". Join it with \"sudo usermod -aG "
        "dialout "
        "$USER\", then log out and log in again (the new group counts only after a new login).");
    window->on_work_error(advice);
    // Shortening concerns only what is painted: currentMessage() still returns the full text, and
    // the tool tip repeats it while it is cut.
    EXPECT_EQ(window->statusbar->currentMessage(), advice);
    EXPECT_EQ(window->statusbar->toolTip(), advice);
    // A text that fits needs no tool tip, and the old one goes.
    window->on_work_update(QStringLiteral("Connecting..."), 0);
    EXPECT_EQ(window->statusbar->toolTip(), QString());
    // A narrower window shortens a text that fitted before.
    window->on_work_update(QStringLiteral("Connected. Chip type: ESP8266EX"), 0);
    EXPECT_EQ(window->statusbar->toolTip(), QString());
    // Resizes the bar alone, with no new message: the change of width by itself has to bring the
    // tool tip.
    window->statusbar->resize(120, window->statusbar->height());
    EXPECT_EQ(window->statusbar->toolTip(), QStringLiteral("Connected. Chip type: ESP8266EX"));
}

TEST_F(MainWindowTest, RefusalGoesWhenAnotherDeviceIsChosenOrTheListRefreshed) {
    // Both actions go through the same steps. The refusal is set again in each round because the
    // action before it has cleared it.
    for (const auto& change :
         std::vector<std::function<void()>>{[&] { window->on_discoveryList_itemSelectionChanged(); },
                                            [&] { window->on_discoveryRefreshButton_clicked(); }}) {
        window->showRefusal(QStringLiteral("No version selected."));
        EXPECT_EQ(window->statusbar->currentMessage(), QStringLiteral("No version selected."));
        change();
        EXPECT_EQ(window->statusbar->currentMessage(), QString());
    }
    // What a job reported meanwhile is no refusal: it stays.
    window->showRefusal(QStringLiteral("No version selected."));
    // A job's text replaces the refusal, so the selection change that follows must leave it alone.
    // The window therefore has to know whether the current message is still a refusal; clearing
    // whatever is shown would wipe out a running job's progress.
    window->on_work_update(QStringLiteral("Connecting..."), 0);
    window->on_discoveryList_itemSelectionChanged();
    EXPECT_EQ(window->statusbar->currentMessage(), QStringLiteral("Connecting..."));
}

TEST_F(MainWindowTest, ChannelsWorkFromAnotherThread) {
    // Emits from a thread that does not own the window. Qt's automatic connections then queue the
    // slot call for the window's thread instead of touching widgets from the worker.
    std::thread worker([&] { emit window->uploadProgress(QStringLiteral("Downloading..."), 40); });
    // Joining first ensures that the emit has happened, so the processEvents() below finds the
    // queued call and delivers it.
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(window->statusbar->currentMessage(), QStringLiteral("Downloading..."));
    EXPECT_EQ(window->progressBar->value(), 40);
}

TEST_F(MainWindowTest, GlobalMessageShowsTitleAndLink) {
    window->show_global_message(
        QStringLiteral("No boards found"),
        QStringLiteral("Have you installed <a href=\"https://example.invalid/\">the drivers</a>?"));
    EXPECT_FALSE(window->globalMessage->isHidden());
    EXPECT_EQ(window->globalMessageTitle->text(), QStringLiteral("No boards found"));
    // The markup is kept as given. With openExternalLinks the label opens a clicked link itself,
    // with no slot needed.
    EXPECT_EQ(window->globalMessageText->text(),
              QStringLiteral("Have you installed <a href=\"https://example.invalid/\">the drivers</a>?"));
    EXPECT_TRUE(window->globalMessageText->openExternalLinks());
}

TEST_F(MainWindowTest, CacheDirectoryExistsAndGoesWithTheWindow) {
    // The path is copied out now because the window is gone when it is checked. That the directory
    // exists is asserted first, or its absence at the end would mean nothing.
    const QString dir = window->cacheDirectory();
    ASSERT_TRUE(QDir(dir).exists());
    // A file left inside makes the directory non-empty, so a plain rmdir would fail; the removal
    // has to take the contents along.
    QFile file(dir + "/leftover");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    window.reset();
    EXPECT_FALSE(QDir(dir).exists());
}

// Fixed geometry must not cut texts off, in either language.
TEST_F(MainWindowTest, FixedPageTextsFitTheirWidgets) {
    // Each language is measured in turn on the same window, because a translation can be longer
    // than the English text the form was drawn for.
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        window->i18n_init(locale);
        for (QWidget* page : {window->flashTab, window->remoteTab}) {
            for (QObject* child : page->children()) {
                qreal needed = 0;
                QString text;
                QWidget* widget = qobject_cast<QWidget*>(child);
                if (auto* label = qobject_cast<QLabel*>(child)) {
                    // Labels may hold rich text, so a document lays them out as HTML; measuring
                    // the raw string would count the tags. The margin is set to 0 because the
                    // default would add to the width. With no text width set, nothing wraps, and
                    // the longest line decides.
                    QTextDocument document;
                    document.setDefaultFont(label->font());
                    document.setDocumentMargin(0);
                    document.setHtml(label->text());
                    needed = document.idealWidth();
                    text = label->text();
                } else if (auto* button = qobject_cast<QPushButton*>(child)) {
                    // A button's text is one plain line, so font metrics are enough. Only the text
                    // is measured, not the button's frame.
                    needed = QFontMetricsF(button->font()).horizontalAdvance(button->text());
                    text = button->text();
                } else {
                    // Only labels and push buttons are measured; other children of the page are
                    // passed over.
                    continue;
                }
                EXPECT_LE(needed, widget->width())
                    << locale.name().toStdString() << " " << text.toStdString();
                // Keeps a text from being made to fit by shrinking its font below 7 points. A font
                // sized in pixels reports -1 here and would fail as well.
                EXPECT_GE(widget->font().pointSizeF(), 7.0) << text.toStdString();
            }
        }
    }
}
