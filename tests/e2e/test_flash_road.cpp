// The road of a firmware flash as a user walks it: the real window, the
// virtual ESP8266 board as its own program on a loopback port (listed as a
// CH340 USB port), and the virtual release repository over HTTPS.
#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "VirtualBoardProcess.h"
#include "app/MainWindow.h"
#include "support/HostileFirmware.h"
#include "support/ZipFixture.h"
#include "releaserepo/ReleaseRepository.h"
#include "romlink/stubs/BuiltinStubs.h"
#include "support/NetSandbox.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"
#include "support/PortFixtures.h"

namespace {

struct Report {
    QString text;
    int percent;
};

// The board as a CH340 USB port whose device is the board's loopback address.
PortInfo usbPort(const QString& device, const QString& name) {
    PortInfo port = testsupport::usbPort(name, 0x1A86, 0x7523, QStringLiteral("USB-SERIAL CH340"));
    port.device = device;
    port.printable = device + QStringLiteral(" - ") + port.description;
    return port;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QByteArray codeLikeImage(int size, int seed) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = (i / 512) % 3 == 2 ? '\0' : static_cast<char>((i * seed + (i >> 7)) & 0xFF);
    return data;
}

class FlashRoad : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(repo.start());
        repo.serveDefaultContent();
        board = std::make_unique<testsupport::VirtualBoardProcess>();

        Environment env = testsupport::testEnvironment();
        env.updateRepository = repo.firmwareIndexUrl();
        env.updateSupportFiles = repo.supportIndexUrl();
        env.extraCaCertificates = repo.caCertificates();
        const PortList ports = {usbPort(board->url(), QStringLiteral("vboard")),
                                usbPort(QStringLiteral("socket://127.0.0.1:1"), QStringLiteral("gone"))};
        env.enumeratePorts = [ports] { return ports; };
        env.stubImages = romlink::builtinStubs();  // our ESP8266 stub, as the product uploads it
        env.linkClock = romlink::systemClock();  // the board runs on real time
        window = std::make_unique<MainWindow>(qApp, env);
        window->show();

        QObject::connect(window.get(), &MainWindow::uploadProgress, window.get(),
                         [this](const QString& text, int percent) { reports.push_back({text, percent}); });
        QObject::connect(window->statusbar, &QStatusBar::messageChanged, window.get(), [this](const QString& text) {
            if (!text.isEmpty())
                statuses << text;
        });
        ASSERT_TRUE(waitUntil([&] { return window->discoveryList->rowCount() == 2; }, 5000));
        ASSERT_TRUE(waitUntil([&] { return window->versionBox->count() == 2; }, 10000)) << "no firmware index";
    }

    void selectRow(int row) {
        window->discoveryList->selectRow(row);
        QApplication::processEvents();
        ASSERT_TRUE(window->flashTab->isEnabled());
    }

    // Presses a button and waits until the job has said its last word.
    void press(QPushButton* button, const QString& lastWordStart, int timeoutMs = 60000) {
        reports.clear();
        statuses.clear();
        button->click();
        const bool done = waitUntil(
            [&] {
                return !MainWindow::flashJob().running() && !MainWindow::eraseJob().running() &&
                       !statuses.isEmpty() && statuses.last().startsWith(lastWordStart);
            },
            timeoutMs);
        ASSERT_TRUE(done) << "last status: " << (statuses.isEmpty() ? "" : statuses.last().toStdString());
    }

    void flashTypedSource(const QString& source, const QString& lastWordStart = "Finished in ") {
        window->versionBox->setEditText(source);
        press(window->flashButton, lastWordStart);
    }

    QStringList reportTexts() const {
        QStringList texts;
        for (const Report& r : reports)
            texts << r.text;
        return texts;
    }

    releaserepo::ReleaseRepository repo;
    std::unique_ptr<testsupport::VirtualBoardProcess> board;
    std::unique_ptr<MainWindow> window;
    std::vector<Report> reports;
    QStringList statuses;
    QTemporaryDir files;
};

}  // namespace

TEST_F(FlashRoad, PlainArchiveAndDownloadedFirmwareThenErase) {
    selectRow(0);

    // 1. A plain image from a local file, written at 0.
    const QByteArray plain = codeLikeImage(100000, 7);
    const QString plainPath = files.filePath("decoder.bin");
    testsupport::writeFile(plainPath, plain);
    flashTypedSource(plainPath);
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[0].text, QStringLiteral("Connecting..."));
    EXPECT_EQ(reports[0].percent, 0);
    EXPECT_EQ(reports[1].text, QStringLiteral("Connected. Chip type: ESP8266EX"));
    EXPECT_EQ(reports[2].text, QStringLiteral("Writing at 0x00000000..."));
    EXPECT_TRUE(reports.back().text.startsWith("Finished in ")) << reports.back().text.toStdString();
    EXPECT_TRUE(reports.back().text.endsWith(" seconds."));
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(window->progressBar->value(), 100);
    EXPECT_EQ(board->flash(0, plain.size()), plain);
    EXPECT_EQ(board->control("status").section(' ', 1, 1), QStringLiteral("mode=firmware"));

    // 2. An archive: 0x0, a text file that is skipped, 0x10000.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    const QByteArray boot = codeLikeImage(30000, 3), app = codeLikeImage(70000, 5);
    const QString archive = files.filePath("bundle.qd32");
    testsupport::writeZip(archive, {{"0x0", boot}, {"LIESMICH.txt", "Hallo"}, {"0x10000", app}});
    flashTypedSource(archive);
    int runs = 0;
    for (const Report& r : reports)
        runs += r.percent == 100 && r.text.startsWith("Writing at ");
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(reportTexts().contains("Writing at 0x00010000..."));
    EXPECT_EQ(board->flash(0, boot.size()), boot);
    EXPECT_EQ(board->flash(0x10000, app.size()), app);

    // 3. The index entry of the ESP8266 build: downloaded once, then cached.
    const auto build = releaserepo::ReleaseRepository::defaultBuilds().first();
    ASSERT_EQ(window->versionBox->itemText(0), QStringLiteral("ESP8266 (1.4.2)"));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
        window->versionBox->setCurrentIndex(0);
        press(window->flashButton, "Finished in ");
        if (round == 0) {
            EXPECT_EQ(reports.front().text, QStringLiteral("Downloading..."));
            EXPECT_EQ(reports.front().percent, 0);
        } else {
            EXPECT_EQ(reports.front().text, QStringLiteral("Connecting...")) << "the second flash downloads again";
        }
        EXPECT_EQ(board->flash(0, build.image.size()), build.image);
    }
    EXPECT_EQ(repo.requestCount(build.path), 1);

    // 4. Erase: the whole flash reads as erased, the board stays in the stub.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    press(window->eraseButton, "Erasing complete!");
    EXPECT_EQ(reportTexts(), QStringList({"Connecting...", "Connected. Chip type: ESP8266EX", "Erasing complete!"}));
    EXPECT_EQ(board->flash(0, 4096), QByteArray(4096, '\xff'));
    EXPECT_EQ(board->control("status").section(' ', 1, 1), QStringLiteral("mode=stub"));
}

TEST_F(FlashRoad, FailuresEndInTheStatusBar) {
    // A port that cannot be opened.
    selectRow(1);
    const QString plainPath = files.filePath("decoder.bin");
    testsupport::writeFile(plainPath, codeLikeImage(5000, 9));
    window->versionBox->setEditText(plainPath);
    reports.clear();
    statuses.clear();
    window->flashButton->click();
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::flashJob().running() && statuses.size() >= 2; }, 10000));
    EXPECT_EQ(statuses.first(), QStringLiteral("Connecting..."));
    EXPECT_TRUE(statuses.last().contains("127.0.0.1:1")) << statuses.last().toStdString();

    // An archive entry that is no address: refused before the board is touched.
    selectRow(0);
    const QString bad = files.filePath("bad.zip");
    testsupport::writeZip(bad, {{"0x0", "boot"}, {"0x1000.bin", "app"}});
    window->versionBox->setEditText(bad);
    statuses.clear();
    window->flashButton->click();
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::flashJob().running() && !statuses.isEmpty(); }, 10000));
    EXPECT_TRUE(statuses.last().contains("0x1000.bin")) << statuses.last().toStdString();
    EXPECT_FALSE(statuses.contains("Connecting..."));

    // A failed download keeps no file and says what happened.
    releaserepo::Resource missing;
    missing.status = 404;
    missing.body = "not here";
    repo.put("/releases/missing.bin", missing);
    window->versionBox->setEditText(repo.url("/releases/missing.bin"));
    statuses.clear();
    window->flashButton->click();
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::flashJob().running() && statuses.size() >= 2; }, 10000));
    EXPECT_TRUE(statuses.last().contains("404")) << statuses.last().toStdString();
    EXPECT_EQ(QDir(window->cacheDirectory()).entryList(QDir::Files).size(), 0);

    // A block the chip refuses ends the job with the link's message.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    ASSERT_EQ(board->control("fault refuse-block 0x11 0"), QStringLiteral("ok"));
    window->versionBox->setEditText(plainPath);
    statuses.clear();
    window->flashButton->click();
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::flashJob().running() && statuses.size() >= 3; }, 20000));
    EXPECT_TRUE(statuses.last().startsWith("Failed to")) << statuses.last().toStdString();
    ASSERT_EQ(board->control("fault clear"), QStringLiteral("ok"));

    // A second press while a job runs is refused and leaves the job alone.
    ASSERT_EQ(board->control("reset firmware"), QStringLiteral("ok"));  // nobody answers the loader
    window->versionBox->setEditText(plainPath);
    statuses.clear();
    window->flashButton->click();
    ASSERT_TRUE(MainWindow::flashJob().running());
    window->flashButton->click();
    EXPECT_TRUE(statuses.contains("Work in progess...")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(MainWindow::flashJob().running());

    // ...and a board that never answers fails the job with the link's message.
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::flashJob().running(); }, 90000));
    EXPECT_TRUE(statuses.last().contains("Failed to connect")) << statuses.last().toStdString();
}

TEST_F(FlashRoad, ButtonsRefuseWhatCannotStart) {
    selectRow(0);
    struct Case {
        QString typed;
        QString status;
    } cases[] = {
        {"", "No version selected."},
        {"HTTPS://127.0.0.1/flashinfo/fw.bin", "Invalid version / file does not exist"},
        {"http://127.0.0.1/fw.bin", "Invalid version / file does not exist"},
        {files.filePath("nothing-here.bin"), "Invalid version / file does not exist"},
    };
    for (const Case& c : cases) {
        window->versionBox->setEditText(c.typed);
        window->flashButton->click();
        EXPECT_EQ(window->statusbar->currentMessage(), c.status) << c.typed.toStdString();
        EXPECT_FALSE(MainWindow::flashJob().running());
    }

    // A second erase while one runs (the board stays silent) is refused.
    ASSERT_EQ(board->control("fault silent"), QStringLiteral("ok"));
    statuses.clear();
    window->eraseButton->click();
    ASSERT_TRUE(MainWindow::eraseJob().running());
    window->eraseButton->click();
    EXPECT_TRUE(statuses.contains("Erasing in progress...")) << statuses.join(" | ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::eraseJob().running(); }, 90000));
    EXPECT_TRUE(statuses.last().startsWith("Failed to connect")) << statuses.last().toStdString();
}

TEST_F(FlashRoad, DamagedAndHostileFilesAreRefusedBeforeTheBoardIsTouched) {
    selectRow(0);
    const QByteArray flashBefore = board->flash(0, 0x20000);
    const QString path = files.filePath("hostile.qd32");
    for (const auto& file : testsupport::hostileFirmwareFiles()) {
        testsupport::writeFile(path, file.bytes());
        const QString refusal = file.refusalFor(path) + QStringLiteral(" Nothing was written to the board.");
        flashTypedSource(path, refusal);
        EXPECT_EQ(statuses.last(), refusal) << file.what;
        EXPECT_FALSE(statuses.contains("Connecting...")) << file.what;
    }

    // The same refusal in German.
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    testsupport::writeFile(path, testsupport::rawZip({testsupport::RawEntry("0x0", "boot"),
                                                      testsupport::RawEntry("0x0", "boot")}));
    const QString german = QStringLiteral("Das Firmware-Archiv %1 ist beschädigt: zwei Einträge haben denselben Namen. "
                                          "Bitte neu herunterladen oder neu erstellen. Auf das Board wurde nichts "
                                          "geschrieben.")
                               .arg(path);
    flashTypedSource(path, german);
    EXPECT_EQ(statuses.last(), german);
    window->i18n_init(QLocale(QLocale::English, QLocale::UnitedStates));

    // The board never left its loader and holds what it held.
    EXPECT_EQ(board->control("status").section(' ', 1, 1), QStringLiteral("mode=rom"));
    EXPECT_EQ(board->flash(0, 0x20000), flashBefore);
}
