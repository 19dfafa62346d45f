// The network services as a user walks them: the real window, the virtual
// decoder as its own program (announced by mDNS, its web server on port 80
// of 127.0.0.1 and ::1), and the virtual release repository with the
// support files. These tests announce a decoder every discovery in the
// namespace hears, so they run alone (see CMakeLists.txt).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

#include "RoadHelpers.h"
#include "VirtualDecoderProcess.h"
#include "app/MainWindow.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "releaserepo/ReleaseRepository.h"
#include "support/LinkLocal.h"
#include "support/NetSandbox.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

using namespace testsupport;

namespace {

// The contents carry what a careless multipart upload would damage: line ends, a line that starts
// like a boundary, and NUL bytes. The explicit length 10 keeps the bytes after the first NUL;
// repeated 300 times they make 3000 bytes. The order counts too, because the tests expect progress
// and failures in this sequence.
const QList<QPair<QString, QByteArray>> kSupportFiles = {
    {"css.css", "body { margin: 0; }\r\n--boundary-like\r\n"},
    {"milligram.min.css", QByteArray(2000, 'm')},
    {"vis-network.min.css", ".vis { }\n"},
    {"vis-network.min.js.gz", QByteArray("\x1f\x8b\x08\x00\x00\xff\r\n\r\n", 10).repeated(300)},
};

// Each test gets its own repository, window and decoder process. Tests set nextPick before a
// click, and read the outcome from the recorder, from opened, and from the decoder's control
// answers.
class NetworkServicesRoad : public ::testing::Test {
protected:
    // The order matters: the repository must run before the environment is built on it, and the
    // window's log port must be known before the decoder starts, since it is passed on the command
    // line. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(repo.start());
        Environment env = supportFilesEnvironment(repo, kSupportFiles);
        // nextPick is read when the dialog is asked for, not now, so a test can change it between
        // clicks.
        env.openFileDialog = [this](const Environment::FileDialogRequest&) { return nextPick; };
        env.openUrl = [this](const QUrl& url) {
            opened << url.toString();
            return true;
        };
        window = std::make_unique<MainWindow>(qApp, env);
        window->show();
        recorder.attach(window.get());
        ASSERT_TRUE(waitUntil([&] { return window->logListener()->boundPort() != 0; }, 5000));

        // The process id in the name lets rowOf tell this run's decoder from any other that is
        // announced.
        instance = QStringLiteral("qd-dcc-road-%1").arg(QCoreApplication::applicationPid());
        decoder = std::make_unique<VirtualDecoderProcess>(
            QStringList{"--name", instance, "--version", "1.4.2", "--log-port",
                        QString::number(window->logListener()->boundPort()), "--log-every-ms", "100"});
        // Both rows must be there, because a test may select either address.
        ASSERT_TRUE(waitUntil([&] { return rowOf("127.0.0.1") >= 0 && rowOf("::1") >= 0; }, 10000))
            << "the decoder was not listed";
    }
    void TearDown() override {
        // The window is null when SetUp stopped before creating it.
        if (window)
            window->waitForJobs();
        // The window goes here and not with the members: they are destroyed in reverse order, so
        // the recorder and the strings its callbacks use would be gone before it.
        window.reset();
    }

    // Address and name must both match, as one decoder has a row for each of its addresses. Cells
    // not filled yet are skipped; -1 means not listed.
    int rowOf(const QString& address) const {
        for (int r = 0; r < window->discoveryList->rowCount(); ++r) {
            const QTableWidgetItem* first = window->discoveryList->item(r, 0);
            const QTableWidgetItem* name = window->discoveryList->item(r, 1);
            if (first && name && first->text() == address && name->text() == instance)
                return r;
        }
        return -1;
    }
    void select(const QString& address) {
        window->discoveryList->selectRow(rowOf(address));
        QApplication::processEvents();
        // A failure here ends only this helper; the calling test goes on.
        ASSERT_TRUE(window->remoteTab->isEnabled());
    }

    releaserepo::ReleaseRepository repo;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<VirtualDecoderProcess> decoder;
    WindowRecorder recorder;
    QString instance;
    QString nextPick;
    QStringList opened;
    QTemporaryDir dir;
};

} // namespace

TEST_F(NetworkServicesRoad, SupportFilesConfigAndLoggingReachTheDecoder) {
    select("127.0.0.1");
    EXPECT_EQ(window->discoveryList->item(rowOf("127.0.0.1"), 2)->text(), "1.4.2");

    // Support files: four files, step 12, each stored byte for byte.
    window->uploadSupportRemote->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            // A stopped job is not enough: its last report must have been recorded as well. The
            // check for empty comes before back(), which needs an element.
            return !MainWindow::remoteSupportJob().running() && !recorder.reports.empty() &&
                   recorder.reports.back().text == "Finish";
        },
        30000))
        << recorder.last().toStdString();
    // Four files with a download and an upload each make eight steps, and 100 / 8 is 12 in whole
    // numbers. The steps start at 0, 12 ... 84, and "Finish" sets 100.
    EXPECT_EQ(recorder.percents(), (std::vector<int>{0, 12, 24, 36, 48, 60, 72, 84, 100}));
    // Report 6 is the download of the fourth file (two reports for each of the three before it);
    // the number in brackets counts the files already done.
    EXPECT_EQ(recorder.reports[6].text, "Downloading vis-network.min.js.gz (3/4) ...");
    for (const auto& file : kSupportFiles)
        EXPECT_EQ(decoder->storedFile(file.first), file.second) << file.first.toStdString();
    EXPECT_EQ(decoder->control("parts css.css"),
              "ok Content-Disposition: form-data; name=\"css.css\"; filename=\"css.css\"");

    // The configuration under its own base name; the success shows the full path.
    nextPick = writtenFile(dir.filePath("anlage-2026.json"), "{\"loks\":[3,10,44]}\n");
    recorder.clear();
    window->uploadConfigRemote->click();
    // Nothing is waited for: the configuration upload has ended by the time click() returns.
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[0].text, "Uploading to 127.0.0.1");
    EXPECT_EQ(recorder.reports[1].text, "Finish " + nextPick);
    EXPECT_EQ(recorder.reports[1].percent, 100);
    EXPECT_EQ(decoder->storedFile("anlage-2026.json"), QByteArray("{\"loks\":[3,10,44]}\n"));
    // The form field is "datei" here, while a support file uses its own name for the field too.
    EXPECT_EQ(decoder->control("parts anlage-2026.json"),
              "ok Content-Disposition: form-data; name=\"datei\"; filename=\"anlage-2026.json\"");

    // Remote logging: its lines arrive in the log table.
    EXPECT_EQ(decoder->control("logging"), "ok off");
    window->enableLoggingButton->click();
    EXPECT_EQ(window->statusbar->currentMessage(), "Remote Loggin started.");
    EXPECT_EQ(decoder->control("logging"), "ok on");
    const QAbstractItemModel* logRows = window->logTable->model();
    ASSERT_TRUE(waitUntil([&] { return logRows->rowCount() >= 2; }, 5000));
    // Column 2 holds the message; the instance name shows that the line comes from this decoder.
    EXPECT_TRUE(logRows->index(0, 2).data().toString().startsWith(instance + ": log line "));

    // The start page of the row's address.
    window->discoveryBrowser->click();
    EXPECT_EQ(opened, QStringList({"http://127.0.0.1"}));
}

TEST_F(NetworkServicesRoad, AnIPv6RowIsAddressedBracketed) {
    select("::1");
    window->enableLoggingButton->click();
    EXPECT_EQ(window->statusbar->currentMessage(), "Remote Loggin started.");
    window->discoveryBrowser->click();
    // Without the brackets the colons of the address could not be told from the one before a port.
    EXPECT_EQ(opened, QStringList({"http://[::1]"}));
    EXPECT_TRUE(decoder->control("requests").contains("GET /set?id=sys&key=log&value=bcast 200"));
}

TEST_F(NetworkServicesRoad, FailuresOfTheDecoderEndInTheStatusBar) {
    select("127.0.0.1");
    // This fault stays set until "fault clear", so the configuration upload below meets the same
    // 404.
    ASSERT_EQ(decoder->control("fault error-status 404 Not here"), "ok");
    window->enableLoggingButton->click();
    EXPECT_EQ(window->statusbar->currentMessage(), "Error 404 : Not here");

    nextPick = writtenFile(dir.filePath("config.json"), "{}");
    recorder.clear();
    window->uploadConfigRemote->click();
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[1].text, "Upload fehlgeschlagen");
    EXPECT_EQ(recorder.reports[1].percent, 0);

    // A file that cannot be read is named; nothing is sent.
    nextPick = dir.filePath("missing.json");
    window->uploadConfigRemote->click();
    EXPECT_TRUE(window->statusbar->currentMessage().startsWith("Cannot read " + nextPick))
        << window->statusbar->currentMessage().toStdString();

    // A decoder that drops the connection: the text names its address.
    ASSERT_EQ(decoder->control("fault clear"), "ok");
    ASSERT_EQ(decoder->control("fault drop"), "ok");
    window->enableLoggingButton->click();
    EXPECT_TRUE(window->statusbar->currentMessage().contains("127.0.0.1"))
        << window->statusbar->currentMessage().toStdString();
    EXPECT_TRUE(window->statusbar->currentMessage().contains("does not answer"));
    EXPECT_TRUE(window->enableLoggingButton->isEnabled());

    // A support file the repository does not have: not uploaded, named.
    ASSERT_EQ(decoder->control("fault clear"), "ok");
    releaserepo::Resource missing;
    missing.status = 404;
    missing.body = "<html>gone</html>";
    // Only the second file is replaced, so css.css still goes through before the batch fails.
    repo.put("/support/milligram.min.css", missing);
    recorder.clear();
    window->uploadSupportRemote->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            // The very first report has 0 percent too, so only together with the stopped job does
            // it mean failure.
            return !MainWindow::remoteSupportJob().running() && !recorder.reports.empty() &&
                   recorder.reports.back().percent == 0;
        },
        30000));
    EXPECT_TRUE(recorder.reports.back().text.startsWith("Download fehlgeschlagen! milligram.min.css"))
        << recorder.reports.back().text.toStdString();
    EXPECT_FALSE(decoder->storedFile("milligram.min.css"));
    EXPECT_FALSE(decoder->storedFile("vis-network.min.css")) << "the batch ends at the failed file";
}

TEST_F(NetworkServicesRoad, ABlockingRequestEndsInTimeAndIsNotEnteredTwice) {
    select("127.0.0.1");
    ASSERT_EQ(decoder->control("fault silent"), "ok");
    // A second press while the first request waits (queued from a timer, as a
    // click that arrives meanwhile would be) is refused, not run inside it.
    QTimer::singleShot(200, window.get(), [this] {
        // This runs in the event loop that turns while the first request waits, so the second
        // press really comes in the middle of it.
        EXPECT_FALSE(window->enableLoggingButton->isEnabled()) << "the button is disabled while it waits";
        // The slot is called directly because click() does nothing on a disabled button.
        window->on_enableLoggingButton_clicked();
    });
    QElapsedTimer timer;
    timer.start();
    window->enableLoggingButton->click();
    EXPECT_LT(timer.elapsed(), 15000) << "the GUI-thread request is bounded";
    // All recorded statuses are searched, since the first request's own failure text replaces this
    // one in the status bar.
    EXPECT_TRUE(recorder.statuses.contains("Still busy with the previous request. Please wait."))
        << recorder.statuses.join(" | ").toStdString();
    EXPECT_TRUE(window->statusbar->currentMessage().contains("does not answer"))
        << window->statusbar->currentMessage().toStdString();
    EXPECT_TRUE(window->enableLoggingButton->isEnabled());
    EXPECT_EQ(decoder->control("requests").count("GET /set"), 1) << "only one request went out";
}

TEST_F(NetworkServicesRoad, ALinkLocalDecoderIsListedWithItsLinkAndReached) {
    const QString linkLocal = linkLocalOnLoopback();
    if (linkLocal.isEmpty())
        GTEST_SKIP() << "this namespace does not let the test add an address to lo";
    const QString saved = instance;
    // rowOf and select look for this name, so it is switched to the second decoder's while the
    // fixture's own decoder keeps running.
    instance = saved + QStringLiteral("-ll");
    VirtualDecoderProcess second(QStringList{"--name", instance, "--ipv4", "", "--ipv6", linkLocal});
    ASSERT_TRUE(waitUntil([&] { return rowOf(linkLocal) >= 0; }, 10000))
        << "no row " << linkLocal.toStdString();
    select(linkLocal);
    window->enableLoggingButton->click();
    EXPECT_EQ(window->statusbar->currentMessage(), "Remote Loggin started.");
    // The second decoder is asked, which proves that the request went over the link and not to the
    // other one.
    EXPECT_EQ(second.control("logging"), "ok on");
    window->discoveryBrowser->click();
    // A percent sign in a URL starts an escape, so the one before the link name is written "%25":
    // "%lo" becomes "%25lo".
    EXPECT_EQ(opened, QStringList({"http://[" + QString(linkLocal).replace("%", "%25") + "]"}));
    instance = saved;
}
