// The road of a firmware flash as a user walks it: the real window, the
// virtual ESP8266 board as its own program on a loopback port (listed as a
// CH340 USB port), and the virtual release repository over HTTPS.
#include "FlashRoadFixture.h"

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
            EXPECT_EQ(reports.front().text, QStringLiteral("Connecting..."))
                << "the second flash downloads again";
        }
        EXPECT_EQ(board->flash(0, build.image.size()), build.image);
    }
    EXPECT_EQ(repo.requestCount(build.path), 1);

    // 4. Erase: the whole flash reads as erased, the board stays in the stub.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    press(window->eraseButton, "Erasing complete!");
    EXPECT_EQ(reportTexts(),
              QStringList({"Connecting...", "Connected. Chip type: ESP8266EX", "Erasing complete!"}));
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
    ASSERT_TRUE(flashEndsWith([](const QString& last) { return last.contains("127.0.0.1:1"); }, 10000))
        << (statuses.isEmpty() ? "" : statuses.last().toStdString());
    EXPECT_EQ(statuses.first(), QStringLiteral("Connecting..."));
    EXPECT_TRUE(statuses.last().contains("127.0.0.1:1")) << statuses.last().toStdString();

    // An archive entry that is no address: refused before the board is touched.
    selectRow(0);
    const QString bad = files.filePath("bad.zip");
    testsupport::writeZip(bad, {{"0x0", "boot"}, {"0x1000.bin", "app"}});
    window->versionBox->setEditText(bad);
    statuses.clear();
    window->flashButton->click();
    ASSERT_TRUE(flashEndsWith([](const QString& last) { return last.contains("0x1000.bin"); }, 10000))
        << (statuses.isEmpty() ? "" : statuses.last().toStdString());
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
    ASSERT_TRUE(flashEndsWith([](const QString& last) { return last.contains("404"); }, 10000))
        << (statuses.isEmpty() ? "" : statuses.last().toStdString());
    EXPECT_TRUE(statuses.last().contains("404")) << statuses.last().toStdString();
    EXPECT_EQ(QDir(window->cacheDirectory()).entryList(QDir::Files).size(), 0);

    // A block the chip refuses ends the job with the link's message.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    ASSERT_EQ(board->control("fault refuse-block 0x11 0"), QStringLiteral("ok"));
    window->versionBox->setEditText(plainPath);
    statuses.clear();
    window->flashButton->click();
    ASSERT_TRUE(flashEndsWith([](const QString& last) { return last.startsWith("Failed to"); }, 20000))
        << (statuses.isEmpty() ? "" : statuses.last().toStdString());
    EXPECT_TRUE(statuses.last().startsWith("Failed to")) << statuses.last().toStdString();
    ASSERT_EQ(board->control("fault clear"), QStringLiteral("ok"));

    // A second press while a job runs is refused and leaves the job alone.
    ASSERT_EQ(board->control("reset firmware"), QStringLiteral("ok")); // nobody answers the loader
    window->versionBox->setEditText(plainPath);
    statuses.clear();
    window->flashButton->click();
    ASSERT_TRUE(MainWindow::flashJob().running());
    window->flashButton->click();
    EXPECT_TRUE(statuses.contains("Work in progess...")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(MainWindow::flashJob().running());

    // ...and a board that never answers fails the job with the link's message.
    ASSERT_TRUE(waitUntil(
        [&] { return !MainWindow::flashJob().running() && statuses.last().contains("Failed to connect"); },
        90000));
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
    ASSERT_TRUE(waitUntil(
        [&] { return !MainWindow::eraseJob().running() && statuses.last().startsWith("Failed to connect"); },
        90000));
    EXPECT_TRUE(statuses.last().startsWith("Failed to connect")) << statuses.last().toStdString();
}
