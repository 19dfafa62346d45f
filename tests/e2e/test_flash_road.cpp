// The road of a firmware flash as a user walks it: the real window, the
// virtual board (an ESP8266, an ESP32 or an ESP32-C3) as its own program on
// a loopback port (listed as a CH340 USB port), and the virtual release
// repository over HTTPS.
#include "FlashRoadFixture.h"

TEST_F(FlashRoad, PlainArchiveAndDownloadedFirmwareThenErase) {
    selectRow(0);

    // 1. A plain image from a local file, written at 0.
    flashPlainImage(100000, {QStringLiteral("Connected. Chip type: ESP8266EX")});

    // 2. An archive: 0x0 (the boot image), a text file that is skipped, 0x10000.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    const QByteArray boot = firmwareFile(codeLikeImage(30000, 3)), app = codeLikeImage(70000, 5);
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
    const auto build = startableBuilds().first();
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
    EXPECT_EQ(reportTexts(), QStringList({"Connecting...", RESET_BY_HAND, "Connected. Chip type: ESP8266EX",
                                          "Erasing complete! " + PRESS_RESET}));
    EXPECT_EQ(board->flash(0, 4096), QByteArray(4096, '\xff'));
    EXPECT_EQ(board->control("status").section(' ', 1, 1), QStringLiteral("mode=stub"));
}

TEST_F(FlashRoad, FailuresEndInTheStatusBar) {
    // A port that cannot be opened.
    selectRow(1);
    const QString plainPath = files.filePath("decoder.bin");
    testsupport::writeFile(plainPath, firmwareFile(codeLikeImage(5000, 9)));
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
    // The job's error arrives after its progress reports; wait for it.
    waitUntil([&] { return !MainWindow::flashJob().running() && statuses.last().startsWith("Failed to"); },
              20000);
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

    // ...and a board that never answers fails the job with what to do, then the link's message.
    // The job's error is queued to the window as its thread ends: wait for it too.
    const QString noAnswer = "The board on " + board->url() + " does not answer. Hold its BOOT";
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::flashJob().running(); }, 90000));
    waitUntil([&] { return statuses.last().startsWith(noAnswer); }, 5000);
    EXPECT_TRUE(statuses.last().startsWith(noAnswer)) << statuses.last().toStdString();
    EXPECT_TRUE(statuses.last().contains("(Failed to connect")) << statuses.last().toStdString();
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
    const QString noAnswer = "The board on " + board->url() + " does not answer. Hold its BOOT";
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::eraseJob().running(); }, 90000));
    waitUntil([&] { return statuses.last().startsWith(noAnswer); },
              5000); // the error is queued as the job ends
    EXPECT_TRUE(statuses.last().startsWith(noAnswer)) << statuses.last().toStdString();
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
    const QString german =
        QStringLiteral("Das Firmware-Archiv %1 ist beschädigt: zwei Einträge haben denselben Namen. "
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

// The status line of a job that goes on with the chip's ROM loader.
QString romRoad(const QString& chip) {
    return QStringLiteral(
               "No flasher stub for %1 in this build: going on with the chip's ROM loader, which is slower.")
        .arg(chip);
}

// The stubs of the environment, without those of the ESP32, ESP32-S2 and
// ESP32-S3 cores, for which this build has no compiler.
romlink::StubProvider withoutXtensaEsp32Stubs(const romlink::StubProvider& stubs) {
    return [stubs](const std::string& chip) {
        return chip == "ESP32" || chip == "ESP32-S2" || chip == "ESP32-S3(beta2)" ? nullptr : stubs(chip);
    };
}

// An ESP32-D0WD-V3 revision 3 with 4 MB flash, flashed through its ROM loader.
class Esp32FlashRoad : public FlashRoad {
protected:
    QStringList boardArgs() const override {
        return {"--chip", "esp32", "--package", "1", "--revision", "3"};
    }
    romlink::StubProvider stubImages() const override {
        return withoutXtensaEsp32Stubs(testsupport::testStubs());
    }
};

// An ESP32-S2FH16 on its own USB port (no USB-serial bridge).
class Esp32S2UsbFlashRoad : public FlashRoad {
protected:
    QStringList boardArgs() const override { return {"--chip", "esp32s2", "--package", "1", "--usb"}; }
};

} // namespace

TEST_F(Esp32FlashRoad, PlainImageAndBootloaderPartitionsAppArchiveThenErase) {
    selectRow(0);

    // 1. A plain image, written at 0.
    flashPlainImage(60000, {QStringLiteral("Connected. Chip type: ESP32-D0WD-V3 (revision 3)"),
                            romRoad("ESP32-D0WD-V3 (revision 3)")});

    // 2. The usual ESP32 archive: boot loader, partition table, application.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    const QByteArray boot = testsupport::bootImageHolding(boardChip(), codeLikeImage(20000, 3)),
                     table = codeLikeImage(3072, 13), app = codeLikeImage(90000, 5);
    const QString archive = files.filePath("decoder.qd32");
    testsupport::writeZip(archive, {{"0x1000", boot}, {"0x8000", table}, {"0x10000", app}});
    flashTypedSource(archive);
    EXPECT_EQ(reports[2].text, QStringLiteral("Connected. Chip type: ESP32-D0WD-V3 (revision 3)"));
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

    EXPECT_EQ(reportTexts().count("Verifying..."), 3);

    // 3. Erase: a step per MiB of the detected 4 MB; the board stays in its ROM.
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    press(window->eraseButton, "Erasing complete!");
    EXPECT_EQ(reportTexts(),
              QStringList({"Connecting...", RESET_BY_HAND, "Connected. Chip type: ESP32-D0WD-V3 (revision 3)",
                           romRoad("ESP32-D0WD-V3 (revision 3)"), "Erasing at 0x00000000...",
                           "Erasing at 0x00100000...", "Erasing at 0x00200000...", "Erasing at 0x00300000...",
                           "Erasing complete! " + PRESS_RESET}));
    EXPECT_EQ(board->flash(0x10000, 4096), QByteArray(4096, '\xff'));
    EXPECT_EQ(board->flash(0x3FF000, 4096), QByteArray(4096, '\xff'));
    EXPECT_EQ(board->control("status").section(' ', 1, 1), QStringLiteral("mode=rom"));
}

TEST_F(Esp32S2UsbFlashRoad, WritesInTwoKilobyteBlocks) {
    selectRow(0);
    // Bytes that hardly compress, so the write takes several blocks.
    QByteArray noise(20000, '\0');
    quint32 lcg = 4711;
    for (char& c : noise) {
        lcg = lcg * 1103515245u + 12345u;
        c = static_cast<char>(lcg >> 24);
    }
    const QByteArray image = firmwareFile(noise);
    const QString path = files.filePath("s2.bin");
    testsupport::writeFile(path, image);
    flashTypedSource(path);
    const QStringList texts = reportTexts();
    ASSERT_GE(texts.size(), 6);
    EXPECT_EQ(texts[1], RESET_BY_HAND);
    EXPECT_EQ(texts[2], QStringLiteral("Connected. Chip type: ESP32-S2FH16"));
    // The stub over the chip's own USB port takes 2 KB blocks.
    EXPECT_EQ(texts[3], QStringLiteral("Writing at 0x00000000..."));
    EXPECT_EQ(texts[4], QStringLiteral("Writing at 0x00000800..."));
    EXPECT_EQ(texts[5], QStringLiteral("Writing at 0x00001000..."));
    EXPECT_EQ(board->flash(0, image.size()), image);
}

namespace {

struct Family {
    const char* name;
    QStringList args;
    const char* chip; // the chip's line
};

void PrintTo(const Family& family, std::ostream* out) {
    *out << family.name;
}

// The ESP32-family boards a build without their stub flashes through the ROM.
class RomRoadFamilies : public FlashRoad, public ::testing::WithParamInterface<Family> {
protected:
    QStringList boardArgs() const override { return GetParam().args; }
    romlink::StubProvider stubImages() const override {
        return [](const std::string&) { return romlink::StubImagePtr(); };
    }
};

} // namespace

TEST_P(RomRoadFamilies, WritesAndVerifiesThroughTheRomLoader) {
    selectRow(0);
    const QString chip = QString::fromLatin1(GetParam().chip);
    flashPlainImage(70000, {"Connected. Chip type: " + chip, romRoad(chip)});
    // Compressed writes in the ROM's 1 KiB blocks: one report per block.
    EXPECT_TRUE(reportTexts().contains("Writing at 0x00000400..."))
        << reportTexts().join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    WithoutStub, RomRoadFamilies,
    ::testing::Values(Family{"Esp32S2", {"--chip", "esp32s2"}, "ESP32-S2"},
                      Family{"Esp32S3Beta2", {"--chip", "esp32s3beta2"}, "ESP32-S3(beta2)"},
                      Family{"Esp32C3", {"--chip", "esp32c3"}, "ESP32-C3"}),
    [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

namespace {

// An ESP8266 whose stub never greets: its entry lies outside what was
// uploaded, so the chip runs off into nothing.
class Esp8266SilentStubRoad : public FlashRoad {
protected:
    romlink::StubProvider stubImages() const override {
        const romlink::StubProvider stubs = testsupport::testStubs();
        return [stubs](const std::string& chip) {
            const romlink::StubImagePtr present = stubs(chip);
            if (!present || !present->text)
                return present;
            auto image = std::make_shared<romlink::StubImage>(*present);
            image->entry = image->text_start + static_cast<uint32_t>(image->text->size()) + 0x100;
            return romlink::StubImagePtr(image);
        };
    }
};

} // namespace

TEST_F(Esp8266SilentStubRoad, GoesOnWithTheRomLoaderAndSaysTheWriteWasNotVerified) {
    selectRow(0);
    const QByteArray image = codeLikeImage(0x2345, 11);
    const QString archive = files.filePath("decoder.zip");
    testsupport::writeZip(archive, {{"0x3000", image}});
    reports.clear();
    statuses.clear();
    window->versionBox->setEditText(archive);
    window->flashButton->click();
    // The link has no reset lines here: the test resets the board into its
    // ROM, as the job's line reset does on a real one.
    ASSERT_TRUE(waitUntil([&] { return board->control("status").contains("mode=halted"); }, 20000));
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([&] { return !MainWindow::flashJob().running(); }, 60000));
    const QString stubFailed = QStringLiteral(
        "The flasher stub did not start on ESP8266EX: going on with the chip's ROM loader, which is slower.");
    EXPECT_TRUE(reportTexts().contains(stubFailed)) << reportTexts().join(" | ").toStdString();
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith("Finished in ")) << statuses.last().toStdString();
    EXPECT_TRUE(statuses.last().endsWith(
        "The write was not verified: the ESP8266 ROM loader cannot compute a digest of the flash."))
        << statuses.last().toStdString();
    EXPECT_FALSE(reportTexts().contains("Verifying..."));
    EXPECT_EQ(board->flash(0x3000, image.size()), image);
    EXPECT_EQ(board->control("status").section(' ', 1, 1), QStringLiteral("mode=firmware"));
}

TEST_F(FlashRoad, AWriteTheFlashDroppedEndsWithTheVerificationError) {
    selectRow(0);
    const QByteArray app = codeLikeImage(0x80000, 17);
    const QString archive = files.filePath("decoder.zip");
    testsupport::writeZip(archive, {{"0x10000", app}});
    ASSERT_EQ(board->control("fault drop-write 0x48000"), QStringLiteral("ok"));
    flashTypedSource(archive, "Verification failed");
    EXPECT_EQ(statuses.last(),
              QStringLiteral("Verification failed at 0x00010000 (512 KiB): the flash holds other "
                             "data than was written."));
    EXPECT_EQ(reportTexts().last(), QStringLiteral("Verifying..."));
    EXPECT_NE(board->control("status").section(' ', 1, 1), QStringLiteral("mode=firmware"));

    // The same in German.
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_EQ(board->control("reset rom"), QStringLiteral("ok"));
    flashTypedSource(archive, "Verifizierung");
    EXPECT_EQ(statuses.last(),
              QStringLiteral("Verifizierung fehlgeschlagen bei 0x00010000 (512 KiB): Der Flash "
                             "enthält andere Daten als geschrieben wurden."));
    window->i18n_init(QLocale(QLocale::English, QLocale::UnitedStates));
}

namespace {

// An ESP32-C3 with the build's own stub image for it (the board runs our
// stub's core as its stub phase).
class Esp32C3StubRoad : public FlashRoad {
protected:
    QStringList boardArgs() const override { return {"--chip", "esp32c3"}; }
};

} // namespace

TEST_F(Esp32C3StubRoad, WritesThroughOurStubAndVerifies) {
    ASSERT_TRUE(romlink::builtinStubs()("ESP32-C3")) << "this build carries no ESP32-C3 stub image";
    selectRow(0);
    flashPlainImage(70000, {QStringLiteral("Connected. Chip type: ESP32-C3")});
    // The image compresses to about 2 KB: one of the stub's 16 KiB blocks,
    // where the ROM loader would take two of 1 KiB.
    EXPECT_EQ(reportTexts().filter("Writing at ").size(), 1) << reportTexts().join(" | ").toStdString();
    EXPECT_FALSE(reportTexts().contains(romRoad("ESP32-C3")));
}
