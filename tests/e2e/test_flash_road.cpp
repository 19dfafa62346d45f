// The road of a firmware flash as a user walks it: the real window, the
// virtual board (an ESP8266, an ESP32 or an ESP32-C3) as its own program on
// a loopback port (listed as a CH340 USB port), and the virtual release
// repository over HTTPS.
#include "FlashRoadFixture.h"

TEST_F(FlashRoad, PlainArchiveAndDownloadedFirmwareThenErase) {
    selectRow(0);

    // 1. A plain image from a local file, written at 0.
    flashPlainImage(100000, QStringLiteral("Connected. Chip type: ESP8266EX"));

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
    // Connecting, connected, the first block, then the failure (which may
    // arrive after the job thread has ended).
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::flashJob().running() && statuses.size() >= 4; }, 20000));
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

namespace {

// An ESP32-D0WD-V3 revision 3 with 4 MB flash.
class Esp32FlashRoad : public FlashRoad {
protected:
    QStringList boardArgs() const override { return {"--chip", "esp32", "--package", "1", "--revision", "3"}; }
};

// An ESP32-S2FH16 on its own USB port (no USB-serial bridge).
class Esp32S2UsbFlashRoad : public FlashRoad {
protected:
    QStringList boardArgs() const override { return {"--chip", "esp32s2", "--package", "1", "--usb"}; }
};

// An ESP32-C3 board in a build that carries no stub for it.
class Esp32C3WithoutStubRoad : public FlashRoad {
protected:
    QStringList boardArgs() const override { return {"--chip", "esp32c3"}; }
    romlink::StubProvider stubImages() const override {
        return [](const std::string& chip) { return chip == "ESP32-C3" ? nullptr : testsupport::testStubImage(chip); };
    }
};

}  // namespace

TEST_F(Esp32FlashRoad, PlainImageAndBootloaderPartitionsAppArchiveThenErase) {
    selectRow(0);

    // 1. A plain image, written at 0.
    flashPlainImage(60000, QStringLiteral("Connected. Chip type: ESP32-D0WD-V3 (revision 3)"));

    // 2. The usual ESP32 archive: boot loader, partition table, application.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    const QByteArray boot = codeLikeImage(20000, 3), table = codeLikeImage(3072, 13), app = codeLikeImage(90000, 5);
    const QString archive = files.filePath("decoder.qd32");
    testsupport::writeZip(archive, {{"0x1000", boot}, {"0x8000", table}, {"0x10000", app}});
    flashTypedSource(archive);
    EXPECT_EQ(reports[1].text, QStringLiteral("Connected. Chip type: ESP32-D0WD-V3 (revision 3)"));
    EXPECT_TRUE(reportTexts().contains("Writing at 0x00001000..."));
    EXPECT_TRUE(reportTexts().contains("Writing at 0x00008000..."));
    EXPECT_TRUE(reportTexts().contains("Writing at 0x00010000..."));
    int runs = 0;
    for (const Report& r : reports)
        runs += r.percent == 100 && r.text.startsWith("Writing at ");
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(board->flash(0x1000, boot.size()), boot);
    EXPECT_EQ(board->flash(0x8000, table.size()), table);
    EXPECT_EQ(board->flash(0x10000, app.size()), app);

    // 3. Erase.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    press(window->eraseButton, "Erasing complete!");
    EXPECT_EQ(reportTexts(),
              QStringList({"Connecting...", "Connected. Chip type: ESP32-D0WD-V3 (revision 3)", "Erasing complete!"}));
    EXPECT_EQ(board->flash(0x10000, 4096), QByteArray(4096, '\xff'));
}

TEST_F(Esp32C3WithoutStubRoad, FlashAndEraseEndNamingTheChip) {
    selectRow(0);
    const QString plainPath = files.filePath("c3.bin");
    testsupport::writeFile(plainPath, codeLikeImage(5000, 9));
    const QString expected = QStringLiteral(
        "No flasher stub is available for ESP32-C3 in this build, so this board cannot be flashed or erased. Use a "
        "kestrov-flasher release that supports this chip.");
    flashTypedSource(plainPath, "No flasher stub");
    EXPECT_EQ(statuses.last(), expected);
    EXPECT_EQ(reportTexts(), QStringList({"Connecting...", "Connected. Chip type: ESP32-C3"}));
    EXPECT_EQ(board->flash(0, 16), QByteArray(16, '\xff'));

    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    press(window->eraseButton, "No flasher stub");
    EXPECT_EQ(statuses.last(), expected);
    EXPECT_EQ(board->control("status").section(' ', 1, 1), QStringLiteral("mode=rom"));
}

TEST_F(Esp32S2UsbFlashRoad, WritesInTwoKilobyteBlocks) {
    selectRow(0);
    // Bytes that hardly compress, so the write takes several blocks.
    QByteArray image(20000, '\0');
    quint32 lcg = 4711;
    for (char& c : image) {
        lcg = lcg * 1103515245u + 12345u;
        c = static_cast<char>(lcg >> 24);
    }
    const QString path = files.filePath("s2.bin");
    testsupport::writeFile(path, image);
    flashTypedSource(path);
    const QStringList texts = reportTexts();
    ASSERT_GE(texts.size(), 5);
    EXPECT_EQ(texts[1], QStringLiteral("Connected. Chip type: ESP32-S2FH16"));
    // The stub over the chip's own USB port takes 2 KB blocks.
    EXPECT_EQ(texts[2], QStringLiteral("Writing at 0x00000000..."));
    EXPECT_EQ(texts[3], QStringLiteral("Writing at 0x00000800..."));
    EXPECT_EQ(texts[4], QStringLiteral("Writing at 0x00001000..."));
    EXPECT_EQ(board->flash(0, image.size()), image);
}
