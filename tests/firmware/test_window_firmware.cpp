// The version box of the real window, offscreen, fed by the virtual release
// repository: loading, failures, picking a file and the source rule.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app/MainWindow.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/firmware/FirmwareListThread.h"
#include "kestrovFlasher/firmware/downloadcache.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "support/RepositoryFixture.h"
#include "support/TestEnvironment.h"

namespace {

// Drives a MainWindow against the virtual repository and reads back its version box, status bar
// and resolved source. open() builds the window from a test environment that points at the
// repository and replaces the file dialog; the window then starts loading the index in its own
// thread. A test normally calls waitForIndex() before it looks at the box, and skips it where the
// state during loading matters. pick() plays the user's choice in the dialog, and
// resolve_binary_uri() gives the source a flash job would get.
class WindowFirmwareTest : public testsupport::RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        ASSERT_TRUE(files.isValid());
        firmware = files.filePath("decoder.bin");
        QFile file(firmware);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // An empty indexUrl means the repository's own index. The dialog function keeps a pointer to
    // this fixture, so the window must not outlive the test.
    std::unique_ptr<MainWindow> open(const QString& indexUrl = {}) {
        Environment env = testsupport::testEnvironment();
        env.updateRepository = indexUrl.isEmpty() ? repo.firmwareIndexUrl() : indexUrl;
        env.extraCaCertificates = repo.caCertificates();
        // Stands in for the file dialog, which would wait for a user: it notes the request and
        // answers at once with nextPick.
        env.openFileDialog = [this](const Environment::FileDialogRequest& request) {
            dialogCalls.append(request);
            return nextPick;
        };
        return std::make_unique<MainWindow>(qApp, env);
    }

    // Until the loader has ended and what it sent has reached the window.
    static void waitForIndex(MainWindow& window) {
        // qWaitFor keeps the event loop turning while it polls. A failed assertion leaves this
        // helper only, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.firmwareListThread()->isFinished(); }, 30000));
        // Signals from the loader's thread are queued for the window, so a finished thread does
        // not yet mean a filled box.
        QCoreApplication::processEvents();
    }

    static QStringList entries(const MainWindow& window) {
        QStringList texts;
        for (int i = 0; i < window.versionBox->count(); ++i)
            texts.append(window.versionBox->itemText(i));
        return texts;
    }

    static QString status(const MainWindow& window) { return window.statusbar->currentMessage(); }

    void pick(MainWindow& window, const QString& path) {
        // Set before the click, because the slot asks the dialog function during the call.
        nextPick = path;
        window.on_fileopenButton_clicked();
    }

    QTemporaryDir files;
    QString firmware;
    // An empty path means that the user cancelled the dialog.
    QString nextPick;
    QList<Environment::FileDialogRequest> dialogCalls;
};

} // namespace

TEST_F(WindowFirmwareTest, FillsTheBoxFromTheRepositoryAndClearsTheLoadingText) {
    repo.serveDefaultContent();
    auto window = open();
    // The event loop has not run since open(), so the loader's result cannot have replaced this
    // text yet, however fast it was.
    EXPECT_EQ(status(*window), "Loading firmware list...");
    waitForIndex(*window);

    EXPECT_EQ(entries(*window), QStringList({"ESP8266 (1.4.2)", "ESP32 (1.4.2)"}));
    // The visible text holds board and version, while the address travels as item data under
    // ROLE_DEVICE.
    EXPECT_EQ(window->versionBox->itemData(0, consts::ROLE_DEVICE).toString(),
              repo.url("/releases/1.4.2/kestrov-esp8266.bin"));
    EXPECT_EQ(window->versionBox->itemData(1, consts::ROLE_DEVICE).toString(),
              repo.url("/releases/1.4.2/kestrov-esp32.qd32"));
    EXPECT_EQ(window->versionBox->currentIndex(), 0);
    EXPECT_EQ(window->versionBox->currentText(), "ESP8266 (1.4.2)");
    EXPECT_EQ(status(*window), "");
    EXPECT_EQ(window->resolve_binary_uri(), repo.url("/releases/1.4.2/kestrov-esp8266.bin"));
}

TEST_F(WindowFirmwareTest, EmptyIndexLeavesTheBoxEmptyAndClearsTheStatus) {
    // The index is still served and valid, it just lists nothing; this is no failure, so no
    // message may remain.
    repo.setBuilds({});
    auto window = open();
    waitForIndex(*window);
    EXPECT_EQ(window->versionBox->count(), 0);
    EXPECT_EQ(status(*window), "");
}

TEST_F(WindowFirmwareTest, FailuresEndInTheStatusBarAndTheBoxStaysUsable) {
    struct Case {
        const char* name;
        QByteArray document; // empty: no index at all (error page)
        bool untrusted;
        bool down;
        // A part of the message, since the rest may hold addresses or wording of the network
        // library.
        const char* inStatus;
    };
    // The first three cases fail in the parser, the other three on the way to the document. The
    // last two carry a valid index, so their failure can come from the connection alone.
    const QList<Case> cases = {
        {"not JSON", "firmware: none", false, false, "is not valid JSON"},
        {"missing member", R"({"firmware": [{"board": "ESP32", "url": "https://h/a"}]})", false, false,
         "has no \"version\""},
        {"version not a text", R"({"firmware": [{"board": "ESP32", "version": 2, "url": "https://h/a"}]})",
         false, false, "is not a text"},
        {"error page", "", false, false, "(HTTP 404 Not Found)"},
        {"untrusted certificate", R"({"firmware": []})", true, false, "certificate"},
        {"repository down", R"({"firmware": []})", false, true, "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.document.isEmpty())
            repo.remove(releaserepo::ReleaseRepository::FIRMWARE_INDEX_PATH);
        else
            repo.put(releaserepo::ReleaseRepository::FIRMWARE_INDEX_PATH, c.document, "application/json");
        // Set in each round, so the untrusted case does not leak into the next one.
        repo.setUntrusted(c.untrusted);
        // Nothing is expected to listen on port 1 of this machine, so the connection is refused at
        // once instead of running into a timeout.
        auto window = open(c.down ? QStringLiteral("https://127.0.0.1:1/flashinfo/flash.json") : QString());
        waitForIndex(*window);

        EXPECT_TRUE(status(*window).contains(c.inStatus)) << status(*window).toStdString();
        EXPECT_EQ(window->versionBox->count(), 0);
        // After the failure the box must still take a picked file and then a typed address.
        pick(*window, firmware);
        EXPECT_EQ(entries(*window), QStringList({"File: " + firmware}));
        EXPECT_EQ(window->resolve_binary_uri(), firmware);
        // Changes the edit field and not the current entry. The text now differs from "File: ...",
        // so it is read as a typed address and the entry's source is passed over.
        window->versionBox->setEditText("https://h/typed.bin");
        EXPECT_EQ(window->resolve_binary_uri(), QStringLiteral("https://h/typed.bin"));
    }
}

TEST_F(WindowFirmwareTest, FilePickedWhileLoadingStaysCurrentAboveTheIndex) {
    repo.serveDefaultContent();
    auto window = open();
    // No events are processed between open() and this call, so the order is certain: the file
    // comes first, the index second.
    pick(*window, firmware); // the list has not reached the window yet
    waitForIndex(*window);
    // The index goes in below the picked file and does not take the selection, so a late list
    // cannot change what will be flashed.
    EXPECT_EQ(entries(*window), QStringList({"File: " + firmware, "ESP8266 (1.4.2)", "ESP32 (1.4.2)"}));
    EXPECT_EQ(window->versionBox->currentIndex(), 0);
    EXPECT_EQ(window->resolve_binary_uri(), firmware);
}

TEST_F(WindowFirmwareTest, FileDialogIsAskedForFirmwareAndEveryPickGoesOnTop) {
    repo.serveDefaultContent();
    auto window = open();
    waitForIndex(*window);

    // The empty answer must change neither the entries nor the selection; the request is recorded
    // all the same.
    pick(*window, QString()); // cancelled
    ASSERT_EQ(dialogCalls.size(), 1);
    EXPECT_EQ(dialogCalls[0].parent, window.get());
    EXPECT_EQ(dialogCalls[0].caption, "QFileDialog.getOpenFileName()");
    EXPECT_EQ(dialogCalls[0].dir, "");
    EXPECT_EQ(dialogCalls[0].filter,
              "Fimrware (*.bin *.qd32);;ESP8266 Firmware (*.bin);;ESP32 Firmware (*.qd32);;All Files (*)");
    EXPECT_FALSE(dialogCalls[0].nativeDialog);
    EXPECT_EQ(entries(*window), QStringList({"ESP8266 (1.4.2)", "ESP32 (1.4.2)"}));
    EXPECT_EQ(window->versionBox->currentIndex(), 0);

    const QString other = files.filePath("other.qd32");
    // The same file is picked first and third. It gets a second entry instead of moving the old
    // one, and the newest pick is on top: firmware, other, firmware.
    pick(*window, firmware);
    pick(*window, other);
    pick(*window, firmware);
    EXPECT_EQ(entries(*window), QStringList({"File: " + firmware, "File: " + other, "File: " + firmware,
                                             "ESP8266 (1.4.2)", "ESP32 (1.4.2)"}));
    EXPECT_EQ(window->versionBox->currentIndex(), 0);
    // Index 1 is the second pick, so its source has moved down together with its text.
    EXPECT_EQ(window->versionBox->itemData(1, consts::ROLE_DEVICE).toString(), other);
}

TEST_F(WindowFirmwareTest, SourceRuleReadsWhatTheBoxShows) {
    repo.serveDefaultContent();
    auto window = open();
    waitForIndex(*window);
    const QString esp32 = repo.url("/releases/1.4.2/kestrov-esp32.qd32");

    window->versionBox->setCurrentIndex(1);
    EXPECT_EQ(window->resolve_binary_uri(), esp32);

    // Entry 1 stays current while the field says 1.4.3 instead of 1.4.2. Its source must not be
    // used for a text it does not match.
    window->versionBox->setEditText("ESP32 (1.4.3)");
    EXPECT_EQ(window->resolve_binary_uri(), std::nullopt);
    EXPECT_EQ(status(*window), "Invalid version / file does not exist");
    // The refusal is asked for again after the switch, so that the message is made in the new
    // language.
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(window->resolve_binary_uri(), std::nullopt);
    EXPECT_EQ(status(*window), QString::fromUtf8("Ungültige Version / Datei existiert nicht"));
    window->i18n_init(QLocale(QLocale::English, QLocale::UnitedStates));

    // Typed and confirmed with Return: a new entry without a source, read as typed text.
    window->flashTab->setEnabled(true); // as with a USB board selected
    window->show();
    // Key presses need a window that is really shown; the flash tab is enabled above because a
    // disabled widget takes no keys.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QLineEdit* edit = window->versionBox->lineEdit();
    for (const auto& [typed, expected] : std::vector<std::pair<QString, std::optional<QString>>>{
             {firmware, firmware},
             {"https://h/typed.qd32", QStringLiteral("https://h/typed.qd32")},
             {"ESP32 latest", std::nullopt}}) {
        SCOPED_TRACE(typed.toStdString());
        // keyClicks() types into the existing text, so the field has to be emptied first.
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_EQ(window->versionBox->currentText(), typed);
        // Field and current entry now hold the same text, as with a listed build, but this entry
        // has no source. The rule must then judge the text itself: a file, an address, or neither.
        ASSERT_EQ(window->versionBox->itemText(window->versionBox->currentIndex()), typed);
        EXPECT_EQ(window->resolve_binary_uri(), expected);
    }
}

TEST_F(WindowFirmwareTest, RefusedTypedPathLeavesTheListAndItsRefusalGoesWhenTheBoxChanges) {
    repo.serveDefaultContent();
    auto window = open();
    waitForIndex(*window);
    // The entries before any typing, to which the list must return after the refusal.
    const QStringList before = entries(*window);
    window->flashTab->setEnabled(true); // as with a USB board selected
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QLineEdit* edit = window->versionBox->lineEdit();

    const QString missing = files.filePath("no-such-decoder.bin");
    edit->clear();
    QTest::keyClicks(edit, missing);
    QTest::keyClick(edit, Qt::Key_Return);
    // Return has made the path an entry; without this check, its absence further down would prove
    // nothing.
    ASSERT_TRUE(entries(*window).contains(missing));
    // Asking for the source also takes the refused entry out of the list, so the order of these
    // checks matters. Removing it changes the box, yet the message must survive that.
    EXPECT_EQ(window->resolve_binary_uri(), std::nullopt);
    EXPECT_EQ(status(*window), "Invalid version / file does not exist");
    // The refused path is no entry any more; the edit field keeps it to be mended.
    EXPECT_EQ(entries(*window), before);
    EXPECT_EQ(window->versionBox->currentText(), missing);
    EXPECT_EQ(status(*window), "Invalid version / file does not exist");

    // Mending the text takes the refusal away at once.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(status(*window), QString());

    // A good path typed after a refused one is kept, and only it.
    edit->clear();
    QTest::keyClicks(edit, firmware);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(window->resolve_binary_uri(), firmware);
    // The typed entry stands at the end, below the index, whereas picked files go on top.
    EXPECT_EQ(entries(*window), before + QStringList{firmware});

    // Other statuses (a job's progress) are not a refusal and stay.
    window->on_work_update(QStringLiteral("Writing at 0x00000000..."), 5);
    // The current entry was the typed one at the end, so this is a real change of the box, of the
    // kind that clears a refusal.
    window->versionBox->setCurrentIndex(0);
    EXPECT_EQ(status(*window), "Writing at 0x00000000...");
}

TEST_F(WindowFirmwareTest, CacheDownloadFillsTheWindowsCacheDirectory) {
    repo.serveDefaultContent();
    auto window = open();
    const QString uri = repo.url("/releases/1.4.2/kestrov-esp8266.bin");
    QList<int> percents;
    // Runs in the test's own thread with the window's cache directory and network access, and
    // returns the path of the stored file.
    const QString path = cache_download(
        window->jobContext().cacheDir, window->jobContext().http,
        [&](const QString&, int percent) { percents.append(percent); }, uri);
    // Both sides are made absolute, so a relative cache directory compares equal as well.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(window->cacheDirectory()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(path).size(), releaserepo::ReleaseRepository::defaultBuilds()[0].image.size());
    // Progress must begin at 0 and end at 100; the steps between depend on how the data arrives
    // and are not checked.
    EXPECT_EQ(percents.first(), 0);
    EXPECT_EQ(percents.last(), 100);
}
