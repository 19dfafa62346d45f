// The USB services as a user walks them: the real window, the virtual board
// as its own program on a pty running the decoder firmware (listed as a
// CH340 port), and the virtual release repository with the support files.
#include <QDir>
#include <QSerialPort>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <gtest/gtest.h>
#include <memory>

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

        Environment env = supportFilesEnvironment(repo, kSupportFiles);
        const PortList ports = {ch340At(ptyPath, "vboard"), ch340At(dir.filePath("gone"), "gone")};
        env.enumeratePorts = [ports] { return ports; };
        env.openFileDialog = [this](const Environment::FileDialogRequest& request) {
            dialogFilters << request.filter;
            return nextPick;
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
    EXPECT_EQ(recorder.percents(), (std::vector<int>{0, 16, 32, 48, 64, 80, 100}));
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
