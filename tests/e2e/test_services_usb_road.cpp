// The USB services as a user walks them: the real window, the virtual board
// as its own program on a pty running the decoder firmware (listed as a
// CH340 port), and the virtual release repository with the support files.
#include <QAction>
#include <QDir>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSerialPort>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <gtest/gtest.h>
#include <memory>
// The line speed the kernel holds for a tty (any rate, not only the B... ones).
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "RoadHelpers.h"
#include "VirtualBoardProcess.h"
#include "app/MainWindow.h"
#include "releaserepo/ReleaseRepository.h"
#include "support/NetSandbox.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

using namespace testsupport;

namespace {

const QList<QPair<QString, QByteArray>> kSupportFiles = {
    {"css.css", "body { margin: 0; }\n"},
    {"milligram.min.css", QByteArray(3000, 'm') + "\r\n"},
    {"vis-network.min.js.gz", QByteArray("\x1f\x8b\x08\x00\xff\x00 binary \x00\x01", 16).repeated(100)},
};

class UsbServicesRoad : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(repo.start());
        ptyPath = dir.filePath(QStringLiteral("vboard"));
        board =
            std::make_unique<VirtualBoardProcess>(VirtualBoardProcess::firmwareOnPty(ptyPath), QStringList());
        waitForBoot();

        Environment env = supportFilesEnvironment(repo, kSupportFiles);
        const PortList ports = {ch340At(ptyPath, "vboard"), ch340At(dir.filePath("gone"), "gone")};
        env.enumeratePorts = [ports] { return ports; };
        env.openFileDialog = [this](const Environment::FileDialogRequest& request) {
            dialogFilters << request.filter;
            return nextPick;
        };
        env.saveFileDialog = [this](const Environment::FileDialogRequest& request) {
            saveRequests.push_back(request);
            if (whileSaveDialogOpen)
                whileSaveDialogOpen();
            return nextSave;
        };
        window = std::make_unique<MainWindow>(qApp, env);
        window->show();
        recorder.attach(window.get());
        ASSERT_TRUE(waitUntil([&] { return window->discoveryList->rowCount() == 2; }, 5000));
        window->discoveryList->selectRow(0);
        QApplication::processEvents();
        ASSERT_TRUE(window->flashTab->isEnabled());
    }
    void TearDown() override {
        if (window)
            window->waitForJobs();
        window.reset();
    }

    QStringList paragraphs() const {
        QStringList out;
        for (QTextBlock b = window->serialTextEdit->document()->begin(); b.isValid(); b = b.next())
            out << b.text();
        return out;
    }
    void connectMonitor(bool on) {
        window->serialConnectButton->click();
        ASSERT_EQ(window->serialConnectButton->isChecked(), on);
    }
    // Presses a USB upload button and waits for the batch's last word.
    void pressAndWait(QPushButton* button, const std::function<bool()>& done, int timeoutMs = 30000) {
        recorder.clear();
        button->click();
        ASSERT_TRUE(waitUntil([&] { return !MainWindow::usbSupportJob().running() && done(); }, timeoutMs))
            << "last status: " << recorder.last().toStdString();
    }

    QTemporaryDir dir;
    QString ptyPath;
    releaserepo::ReleaseRepository repo;
    std::unique_ptr<VirtualBoardProcess> board;
    std::unique_ptr<MainWindow> window;
    WindowRecorder recorder;
    QString nextPick;
    QStringList dialogFilters;
    QString nextSave;
    std::vector<Environment::FileDialogRequest> saveRequests;
    std::function<void()> whileSaveDialogOpen;

    // The monitor's context menu entry (or baud-rate entry) of this text, triggered.
    void chooseInMonitorMenu(const QString& text) {
        std::unique_ptr<QMenu> menu(window->monitorMenu());
        QAction* action = findEntry(menu.get(), text);
        ASSERT_TRUE(action) << "no entry " << text.toStdString();
        ASSERT_TRUE(action->isEnabled()) << text.toStdString();
        action->trigger();
    }
    static QAction* findEntry(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
            if (action->menu())
                if (QAction* inner = findEntry(action->menu(), text))
                    return inner;
        }
        return nullptr;
    }
    void say(const QString& line) {
        ASSERT_EQ(board->control("say " + line), "ok");
        ASSERT_TRUE(
            waitUntil([&] { return !paragraphs().isEmpty() && paragraphs().last().endsWith(line); }, 5000))
            << paragraphs().join(" | ").toStdString();
    }
    int lineSpeed() const {
        struct termios2 settings {};
        if (::ioctl(int(window->serialMonitorPort()->handle()), TCGETS2, &settings) != 0)
            return -1;
        return int(settings.c_ospeed);
    }
    // A firmware hears nothing until it has booted (as a real one), which on
    // a loaded machine can be later than the window's first request: waits
    // for the last of its boot lines (held by the pty until someone reads).
    void waitForBoot() {
        QSerialPort port(ptyPath);
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        QByteArray heard;
        QElapsedTimer timer;
        timer.start();
        while (!heard.contains("ready\r\n") && timer.elapsed() < 10000)
            if (port.waitForReadyRead(100))
                heard += port.readAll();
        ASSERT_TRUE(heard.contains("ready\r\n")) << heard.toStdString();
    }
    static QByteArray contentOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot read)");
    }
};

} // namespace

TEST_F(UsbServicesRoad, MonitorShowsTheBoardsLinesSendsTextAndHoldsThePort) {
    window->tabWidget->setCurrentWidget(window->serialTab);
    window->serialTextEdit->setPlainText("old output");
    connectMonitor(true);
    EXPECT_EQ(window->statusbar->currentMessage(), "Connected.");
    EXPECT_FALSE(paragraphs().contains("old output"));

    // Lines the firmware logs appear one paragraph each, without their line ends.
    ASSERT_EQ(board->control("say wifi: connected to Anlage"), "ok");
    ASSERT_EQ(board->control("say <b>not markup</b> \xC3\xA4"), "ok");
    ASSERT_TRUE(waitUntil(
        [&] { return paragraphs().contains(QString::fromUtf8("<b>not markup</b> \xC3\xA4")); }, 5000))
        << paragraphs().join(" | ").toStdString();
    EXPECT_TRUE(paragraphs().contains("wifi: connected to Anlage"));
    // A line feed alone is an empty paragraph of its own.
    ASSERT_EQ(board->control("say"), "ok");
    ASSERT_EQ(board->control("say end"), "ok");
    ASSERT_TRUE(waitUntil([&] { return paragraphs().endsWith("end"); }, 5000));
    EXPECT_EQ(paragraphs().mid(paragraphs().size() - 3),
              QStringList({QString::fromUtf8("<b>not markup</b> \xC3\xA4"), "", "end"}));

    // "ä" goes as C3 A4, nothing added; Return sends as well; empty sends nothing.
    const QString before = board->control("input").mid(3);
    window->serialOutText->setText(QString::fromUtf8("\xC3\xA4"));
    window->serialSendButton->click();
    EXPECT_TRUE(window->serialOutText->text().isEmpty());
    window->serialSendButton->click();
    window->serialOutText->setText("status\n");
    QMetaObject::invokeMethod(window->serialOutText, "returnPressed");
    ASSERT_TRUE(
        waitUntil([&] { return board->control("input").mid(3) == before + "c3a4" + "7374617475730a"; }, 5000))
        << board->control("input").toStdString();
    // The firmware's console answers the line; the monitor shows it.
    ASSERT_TRUE(waitUntil([&] { return paragraphs().contains(QString::fromUtf8("> \xC3\xA4status")); }, 5000))
        << paragraphs().join(" | ").toStdString();

    // While the monitor holds the port, flash, erase and uploads refuse.
    const QString holds = "The serial monitor is connected to this board. Disconnect it first.";
    window->versionBox->setEditText(ptyPath); // any existing file passes the source rule
    for (QPushButton* button : {window->flashButton, window->eraseButton, window->uploadSupportFiles}) {
        recorder.clear();
        button->click();
        EXPECT_EQ(window->statusbar->currentMessage(), holds) << button->objectName().toStdString();
        EXPECT_FALSE(MainWindow::flashJob().running() || MainWindow::eraseJob().running() ||
                     MainWindow::usbSupportJob().running());
    }
    nextPick = writtenFile(dir.filePath("config.json"), "{}");
    window->uploadConfigFile->click();
    EXPECT_EQ(window->statusbar->currentMessage(), holds);

    connectMonitor(false);
    EXPECT_EQ(window->statusbar->currentMessage(), "Disconnected.");
    window->serialSendButton->click();
    EXPECT_TRUE(window->statusbar->currentMessage().contains("Connect first"))
        << window->statusbar->currentMessage().toStdString();

    // A port another program holds is named as such.
    {
        QSerialPort other(ptyPath);
        ASSERT_TRUE(other.open(QIODevice::ReadWrite)) << other.errorString().toStdString();
        connectMonitor(true);
        const QString busy = window->statusbar->currentMessage();
        // The holder is this test's own process, a job of this program to the
        // user (the virtual board, which keeps its pty's far end open, is named too).
        EXPECT_TRUE(busy.startsWith("Error while opening com port. " + ptyPath +
                                    " is busy: this program (another job or the serial monitor)"))
            << busy.toStdString();
        EXPECT_TRUE(busy.endsWith(" holds it. Close it there and try again.")) << busy.toStdString();
        connectMonitor(false);
    }

    // A port that cannot be opened: the output area is cleared all the same.
    window->discoveryList->selectRow(1);
    QApplication::processEvents();
    connectMonitor(true);
    EXPECT_TRUE(window->statusbar->currentMessage().startsWith("Error while opening com port."))
        << window->statusbar->currentMessage().toStdString();
    EXPECT_EQ(paragraphs(), QStringList({""}));
    connectMonitor(false);
}

TEST_F(UsbServicesRoad, BytesThatAreNotTextAndABoardThatGoesAway) {
    connectMonitor(true);
    ASSERT_EQ(board->control("say \xFF\xFE still going"), "ok");
    ASSERT_EQ(board->control("say next"), "ok");
    ASSERT_TRUE(waitUntil([&] { return paragraphs().endsWith("next"); }, 5000))
        << paragraphs().join(" | ").toStdString();
    EXPECT_EQ(paragraphs().at(paragraphs().size() - 2), QStringLiteral("\uFFFD\uFFFD still going"));

    // The board is unplugged: the monitor lets go of the port and says so.
    board.reset();
    ASSERT_TRUE(waitUntil([&] { return !window->serialConnectButton->isChecked(); }, 5000))
        << window->statusbar->currentMessage().toStdString();
    EXPECT_TRUE(window->statusbar->currentMessage().contains("was lost"));
    EXPECT_FALSE(window->serialMonitorPort()->isOpen());
}

TEST_F(UsbServicesRoad, SupportAndConfigFilesGoThroughTheDebugMode) {
    pressAndWait(window->uploadSupportFiles,
                 [&] { return !recorder.reports.empty() && recorder.reports.back().text == "Finish"; });
    ASSERT_EQ(recorder.percents(), (std::vector<int>{0, 16, 32, 48, 64, 80, 100}));
    EXPECT_EQ(recorder.reports[0].text, "Downloading css.css (0/3) ...");
    EXPECT_EQ(recorder.reports[5].text, "Uploading vis-network.min.js.gz (2/3) ...");
    EXPECT_TRUE(recorder.statuses.contains("Transfer fertig!"));
    for (const auto& file : kSupportFiles)
        EXPECT_EQ(board->storedFile(file.first), file.second) << file.first.toStdString();
    EXPECT_EQ(window->progressBar->value(), 100);

    // The configuration is stored as config.json whatever the file is called.
    nextPick = writtenFile(dir.filePath("meine Anlage.json"), "{\"name\":\"Bahnhof S\xC3\xBC"
                                                              "d\"}");
    recorder.clear();
    window->uploadConfigFile->click();
    EXPECT_EQ(recorder.statuses.first(), "Upload started");
    EXPECT_EQ(window->statusbar->currentMessage(), "Transfer fertig!");
    EXPECT_EQ(dialogFilters.last(), "Config-File (config.json);;CSS-File (*.css);;All Files (*)");
    EXPECT_EQ(board->storedFile("config.json"), QByteArray("{\"name\":\"Bahnhof S\xC3\xBC"
                                                           "d\"}"));
    EXPECT_FALSE(board->storedFile("meine Anlage.json"));

    // A file that cannot be read, and a port that cannot be opened, say so.
    nextPick = dir.filePath("missing.json");
    window->uploadConfigFile->click();
    EXPECT_TRUE(window->statusbar->currentMessage().startsWith("Cannot read " + nextPick))
        << window->statusbar->currentMessage().toStdString();
    nextPick = writtenFile(dir.filePath("config.json"), "{}");
    window->discoveryList->selectRow(1);
    QApplication::processEvents();
    window->uploadConfigFile->click();
    EXPECT_TRUE(window->statusbar->currentMessage().contains(dir.filePath("gone")))
        << window->statusbar->currentMessage().toStdString();
    window->discoveryList->selectRow(0);
    QApplication::processEvents();

    // Cancelling the dialog leaves "Upload started" and sends nothing.
    nextPick.clear();
    recorder.clear();
    window->uploadConfigFile->click();
    EXPECT_EQ(window->statusbar->currentMessage(), "Upload started");
}

TEST_F(UsbServicesRoad, ABoardThatRefusesOrFallsSilentEndsTheBatchWithItsText) {
    // One refusal: the segment is sent again and the batch finishes.
    ASSERT_EQ(board->control("fault reject-segment 0 1"), "ok");
    pressAndWait(window->uploadSupportFiles,
                 [&] { return !recorder.reports.empty() && recorder.reports.back().text == "Finish"; });
    EXPECT_TRUE(recorder.statuses.contains("Resending"));

    // A board that never confirms the debug mode: the first file ends the batch.
    ASSERT_EQ(board->control("fault clear"), "ok");
    ASSERT_EQ(board->control("fault no-debug"), "ok");
    pressAndWait(window->uploadSupportFiles,
                 [&] { return recorder.last() == "Aktivierung des Debugmodus fehlgeschlagen!"; });
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports.back().text, "Uploading css.css (0/3) ...");

    // An index that cannot be fetched says so at 100 %.
    repo.put(releaserepo::ReleaseRepository::SUPPORT_INDEX_PATH, QByteArray("<html>oops</html>"));
    recorder.clear();
    window->uploadSupportFiles->click();
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_TRUE(recorder.reports.back().text.startsWith("Fehler: "))
        << recorder.reports.back().text.toStdString();
    EXPECT_EQ(recorder.reports.back().percent, 100);
    EXPECT_FALSE(MainWindow::usbSupportJob().running());
}

TEST_F(UsbServicesRoad, MonitorMenuSavesClearsAndStampsTheShownLines) {
    window->tabWidget->setCurrentWidget(window->serialTab);
    connectMonitor(true);
    say("boot");
    say("");
    say(QString::fromUtf8("wifi, \"Anlage\" \xC3\xA4"));

    // Save writes the lines as they are shown, and only those: a line that
    // arrives while the dialog is open is not part of it.
    const QStringList shown = paragraphs();
    nextSave = dir.filePath("monitor.txt");
    whileSaveDialogOpen = [&] { say("later"); };
    chooseInMonitorMenu("Save to file...");
    whileSaveDialogOpen = nullptr;
    ASSERT_EQ(saveRequests.size(), 1u);
    EXPECT_EQ(saveRequests[0].caption, "Save serial monitor output");
    EXPECT_EQ(saveRequests[0].filter, "Text files (*.txt);;All Files (*)");
    EXPECT_EQ(saveRequests[0].defaultSuffix, "txt");
    EXPECT_TRUE(QFileInfo(saveRequests[0].dir).fileName().startsWith("serial-monitor-"));
    const QByteArray saved = contentOf(nextSave);
    EXPECT_EQ(saved, (shown.join("\n") + "\n").toUtf8());
    EXPECT_TRUE(saved.endsWith("boot\n\nwifi, \"Anlage\" \xC3\xA4\n")) << saved.toStdString();
    EXPECT_EQ(window->statusbar->currentMessage(), "Saved to " + nextSave + ".");
    EXPECT_EQ(paragraphs().last(), "later");

    // Timestamps come only while they are on, and only on lines received meanwhile.
    chooseInMonitorMenu("Timestamps");
    say("stamped");
    chooseInMonitorMenu("Timestamps");
    say("plain again");
    const QStringList tail = paragraphs().mid(paragraphs().size() - 3);
    EXPECT_EQ(tail[0], "later");
    EXPECT_TRUE(
        QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] stamped$").match(tail[1]).hasMatch())
        << tail[1].toStdString();
    EXPECT_EQ(tail[2], "plain again");
    // The saved file has them as shown.
    chooseInMonitorMenu("Save to file...");
    EXPECT_EQ(contentOf(nextSave), (paragraphs().join("\n") + "\n").toUtf8());

    // Clear empties the area; the paragraph cap stays; the next line is the first.
    chooseInMonitorMenu("Clear");
    EXPECT_EQ(paragraphs(), QStringList({""}));
    EXPECT_TRUE(window->monitorLines().isEmpty());
    EXPECT_EQ(window->serialTextEdit->document()->maximumBlockCount(), 100000);
    {
        std::unique_ptr<QMenu> menu(window->monitorMenu());
        EXPECT_FALSE(findEntry(menu.get(), "Save to file...")->isEnabled());
        EXPECT_FALSE(findEntry(menu.get(), "Clear")->isEnabled());
        // The output area's own entries stay in front of ours.
        EXPECT_TRUE(menu->actions().indexOf(findEntry(menu.get(), "Clear")) > 1);
    }
    say("after clear");
    EXPECT_EQ(paragraphs(), QStringList({"after clear"}));
    EXPECT_TRUE(window->serialMonitorPort()->isOpen());
}

TEST_F(UsbServicesRoad, MonitorAutoScrollPausesAndResumes) {
    window->tabWidget->setCurrentWidget(window->serialTab);
    connectMonitor(true);
    QScrollBar* bar = window->serialTextEdit->verticalScrollBar();
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(board->control(QString("say line %1").arg(i)), "ok");
    say("filled");
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()); // following the newest line

    chooseInMonitorMenu("Pause auto-scroll");
    const int kept = bar->value();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(board->control(QString("say more %1").arg(i)), "ok");
    say("paused");
    EXPECT_EQ(bar->value(), kept);
    EXPECT_LT(bar->value(), bar->maximum());
    {
        std::unique_ptr<QMenu> menu(window->monitorMenu());
        EXPECT_TRUE(findEntry(menu.get(), "Pause auto-scroll")->isChecked());
    }

    chooseInMonitorMenu("Pause auto-scroll");
    EXPECT_EQ(bar->value(), bar->maximum());
    say("following");
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(UsbServicesRoad, MonitorBaudRateReachesThePort) {
    {
        std::unique_ptr<QMenu> menu(window->monitorMenu());
        QAction* standard = findEntry(menu.get(), "115200 (default)");
        ASSERT_TRUE(standard);
        EXPECT_TRUE(standard->isChecked());
        EXPECT_TRUE(findEntry(menu.get(), "Baud rate (115200)"));
        QStringList rates;
        for (QAction* rate : findEntry(menu.get(), "Baud rate (115200)")->menu()->actions())
            rates << rate->text();
        EXPECT_EQ(rates, QStringList({"9600", "19200", "38400", "57600", "74880 (ESP8266 boot messages)",
                                      "115200 (default)", "230400", "460800", "921600"}));
    }
    connectMonitor(true);
    EXPECT_EQ(lineSpeed(), 115200);
    connectMonitor(false);

    // Chosen before the connect: the port opens at that rate.
    chooseInMonitorMenu("74880 (ESP8266 boot messages)");
    EXPECT_EQ(window->statusbar->currentMessage(), "The serial monitor connects at 74880 baud.");
    connectMonitor(true);
    EXPECT_EQ(window->statusbar->currentMessage(), "Connected at 74880 baud.");
    EXPECT_EQ(lineSpeed(), 74880);

    // Chosen while connected: the open port changes at once, and keeps working.
    chooseInMonitorMenu("9600");
    EXPECT_EQ(lineSpeed(), 9600);
    EXPECT_EQ(window->statusbar->currentMessage(), "The serial monitor reads at 9600 baud now.");
    say("still here");

    // The next connect keeps the choice.
    connectMonitor(false);
    connectMonitor(true);
    EXPECT_EQ(lineSpeed(), 9600);
    std::unique_ptr<QMenu> menu(window->monitorMenu());
    EXPECT_TRUE(findEntry(menu.get(), "Baud rate (9600)"));
    EXPECT_TRUE(findEntry(menu.get(), "9600")->isChecked());
    EXPECT_FALSE(findEntry(menu.get(), "115200 (default)")->isChecked());
}

// The board unplugged in the middle of an upload over its debug mode: the
// port goes away instead of the n-th segment answer. The upload ends at once
// with what went wrong and what to do; the board keeps what it had (it
// stores a file only when the whole of it has come); plugged in again, the
// same upload goes through.
TEST_F(UsbServicesRoad, BoardUnpluggedInTheMiddleOfAnUpload) {
    const QByteArray oldConfig = "{\"name\":\"old\"}";
    const QByteArray newConfig = "{\"name\":\"" + QByteArray(2000, 'n') + "\"}"; // six segments
    struct Case {
        const char* what;
        QPushButton* button;
        std::function<bool()> finished;
        QString cutFile; // the file the unplug cuts short
        std::optional<QByteArray> before;
    };
    const Case cases[] = {
        {"support files", window->uploadSupportFiles,
         [&] { return !recorder.reports.empty() && recorder.reports.back().text == "Finish"; },
         "milligram.min.css", std::nullopt},
        {"configuration", window->uploadConfigFile, [&] { return recorder.last() == "Transfer fertig!"; },
         "config.json", oldConfig},
    };
    // The board holds an old configuration and no support files yet.
    nextPick = writtenFile(dir.filePath("config.json"), oldConfig);
    pressAndWait(window->uploadConfigFile, [&] { return recorder.last() == "Transfer fertig!"; });
    nextPick = writtenFile(dir.filePath("config.json"), newConfig);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(board->control("fault unplug-at-segment 3"), "ok");
        QElapsedTimer timer;
        timer.start();
        pressAndWait(
            c.button, [&] { return recorder.last().contains("Plug it in again"); }, 20000);
        std::cout << "    status after " << timer.elapsed() << " ms: " << recorder.last().toStdString()
                  << "\n";
        EXPECT_TRUE(recorder.last().contains("Lost the connection to " + ptyPath))
            << recorder.last().toStdString();
        EXPECT_FALSE(c.finished());
        EXPECT_TRUE(window->uploadSupportFiles->isEnabled());
        EXPECT_TRUE(window->uploadConfigFile->isEnabled());

        ASSERT_EQ(board->control("plug"), "ok");
        waitForBoot();
        // Nothing half-sent is stored: the board keeps what it had.
        EXPECT_EQ(board->storedFile(c.cutFile), c.before);
        pressAndWait(c.button, c.finished);
    }
    for (const auto& file : kSupportFiles)
        EXPECT_EQ(board->storedFile(file.first), file.second) << file.first.toStdString();
    EXPECT_EQ(board->storedFile("config.json"), newConfig);
}

// The board unplugged while the monitor reads it: the monitor lets go of the
// port and says so, every line received before stays (also one the board had
// not ended yet), and once the board is back the monitor connects again.
TEST_F(UsbServicesRoad, BoardUnpluggedInTheMiddleOfAMonitorSession) {
    window->tabWidget->setCurrentWidget(window->serialTab);
    connectMonitor(true);
    say("boot");
    say("wifi: connected to Anlage");
    ASSERT_EQ(board->control("print rst cause:2, boot mode:(1,6)"), "ok");
    ASSERT_TRUE(waitUntil([&] { return !window->monitorPending().isEmpty(); }, 5000));

    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(board->control("unplug"), "ok");
    ASSERT_TRUE(waitUntil([&] { return !window->serialConnectButton->isChecked(); }, 5000))
        << window->statusbar->currentMessage().toStdString();
    std::cout << "    status after " << timer.elapsed()
              << " ms: " << window->statusbar->currentMessage().toStdString() << "\n";
    EXPECT_EQ(
        window->statusbar->currentMessage(),
        "The connection to " + ptyPath +
            " was lost. Is the board still plugged in? Disconnected: plug it in again and press Connect.");
    EXPECT_FALSE(window->serialMonitorPort()->isOpen());
    EXPECT_EQ(paragraphs().mid(paragraphs().size() - 3),
              QStringList({"boot", "wifi: connected to Anlage", "rst cause:2, boot mode:(1,6)"}));
    // Sending meanwhile is refused with what to do.
    window->serialOutText->setText("status");
    window->serialSendButton->click();
    EXPECT_TRUE(window->statusbar->currentMessage().contains("Connect first"));

    // While the board is away, Connect says it is not there.
    connectMonitor(true);
    EXPECT_TRUE(window->statusbar->currentMessage().startsWith("Error while opening com port."))
        << window->statusbar->currentMessage().toStdString();
    connectMonitor(false);

    ASSERT_EQ(board->control("plug"), "ok");
    connectMonitor(true);
    EXPECT_EQ(window->statusbar->currentMessage(), "Connected.");
    say("back again");
    EXPECT_TRUE(window->serialMonitorPort()->isOpen());
}
