#pragma once
// The window on the virtual board (its own program, listed as a CH340 USB
// port) and the virtual release repository, as the end-to-end roads use it.
#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "RoadHelpers.h"
#include "VirtualBoardProcess.h"
#include "app/MainWindow.h"
#include "releaserepo/ReleaseRepository.h"
#include "romlink/stubs/BuiltinStubs.h"
#include "support/BootImage.h"
#include "support/HostileFirmware.h"
#include "support/NetSandbox.h"
#include "support/PortFixtures.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"
#include "support/TestStub.h"
#include "support/ZipFixture.h"

namespace {

// The board's loopback port has no modem lines: the window says how to
// reset the board by hand, right after "Connecting...".
const QString RESET_BY_HAND = QStringLiteral("This port cannot reset the board: hold its BOOT (FLASH) "
                                             "button, press and release RESET, then release BOOT. "
                                             "Connecting...");
// Nor can it start the firmware afterwards: the end of a job says what to do.
const QString PRESS_RESET =
    QStringLiteral("Press the board's RESET button (or unplug and replug it) to start "
                   "the new firmware.");

struct Report {
    QString text;
    int percent;
};

// The board as a CH340 USB port whose device is the board's loopback address.
PortInfo usbPort(const QString& device, const QString& name) {
    return testsupport::ch340At(device, name);
}

using testsupport::waitUntil;

// The repository's default builds, each made a file its board starts (a
// boot image where the chip looks for one), so a road that flashes a
// downloaded build gets past the check of the image against the chip. The
// builds keep their names, paths and the bytes that tell them apart.
QList<releaserepo::Build> startableBuilds() {
    QList<releaserepo::Build> builds = releaserepo::ReleaseRepository::defaultBuilds();
    for (releaserepo::Build& build : builds)
        build.image = testsupport::firmwareFromZero(build.board.toStdString(), build.image);
    return builds;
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
        repo.setBuilds(startableBuilds());
        board = std::make_unique<testsupport::VirtualBoardProcess>(boardArgs());

        Environment env = testsupport::testEnvironment();
        env.updateRepository = repo.firmwareIndexUrl();
        env.updateSupportFiles = repo.supportIndexUrl();
        env.extraCaCertificates = repo.caCertificates();
        const PortList ports = {usbPort(board->url(), QStringLiteral("vboard")),
                                usbPort(QStringLiteral("socket://127.0.0.1:1"), QStringLiteral("gone"))};
        env.enumeratePorts = [ports] { return ports; };
        env.stubImages = stubImages();
        env.linkClock = romlink::systemClock(); // the board runs on real time
        window = std::make_unique<MainWindow>(qApp, env);
        window->show();

        QObject::connect(window.get(), &MainWindow::uploadProgress, window.get(),
                         [this](const QString& text, int percent) {
                             reports.push_back({text, percent});
                             if (onReport)
                                 onReport(text);
                         });
        QObject::connect(window->statusbar, &QStatusBar::messageChanged, window.get(),
                         [this](const QString& text) {
                             if (!text.isEmpty())
                                 statuses << text;
                         });
        ASSERT_TRUE(waitUntil([&] { return window->discoveryList->rowCount() == 2; }, 5000));
        ASSERT_TRUE(waitUntil([&] { return window->versionBox->count() == 2; }, 10000))
            << "no firmware index";
    }

    // The board's options (chip family and so on).
    virtual QStringList boardArgs() const { return {}; }
    // The chip the board is, as its "--chip" option names it.
    std::string boardChip() const {
        const QStringList args = boardArgs();
        const int at = args.indexOf(QStringLiteral("--chip"));
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toStdString() : std::string("esp8266");
    }
    // A plain file of about fill's size for this board, written at 0: the
    // road refuses data over the chip's boot image offset that is no image.
    QByteArray firmwareFile(const QByteArray& fill) const {
        return testsupport::firmwareFromZero(boardChip(), fill);
    }
    // Our own stub where the build carries one (the product uploads it just
    // so), the stand-in for the other families.
    virtual romlink::StubProvider stubImages() const {
        return [builtin = romlink::builtinStubs()](const std::string& chip) {
            romlink::StubImagePtr image = builtin(chip);
            return image ? image : testsupport::testStubImage(chip);
        };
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

    // The board's mode once a restart it was given has happened.
    QString settledMode() {
        QString mode;
        waitUntil(
            [&] {
                mode = board->control("status").section(' ', 1, 1);
                return mode != QStringLiteral("mode=reset");
            },
            3000);
        return mode;
    }

    void flashTypedSource(const QString& source, const QString& lastWordStart = "Finished in ") {
        window->versionBox->setEditText(source);
        press(window->flashButton, lastWordStart);
    }

    // Flashes a plain image of `size` bytes from a local file and checks the
    // reports (with the connected chip's line) and what the board holds.
    // `connectedLines`: the reports between "Connecting..." and the first
    // block (the chip's line, and the ROM road's line where it applies).
    void flashPlainImage(int size, const QStringList& connectedLines) {
        const QByteArray plain = firmwareFile(codeLikeImage(size, 7));
        const QString plainPath = files.filePath("decoder.bin");
        testsupport::writeFile(plainPath, plain);
        flashTypedSource(plainPath);
        // A socket:// board has no reset lines: the hint to reset by hand comes first.
        const QStringList lines = QStringList{RESET_BY_HAND} + connectedLines;
        const size_t first = 1 + static_cast<size_t>(lines.size());
        ASSERT_GE(reports.size(), first + 2);
        EXPECT_EQ(reports[0].text, QStringLiteral("Connecting..."));
        EXPECT_EQ(reports[0].percent, 0);
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_EQ(reports[1 + i].text, lines[i]);
        EXPECT_EQ(reports[first].text, QStringLiteral("Writing at 0x00000000..."));
        EXPECT_EQ(reports[reports.size() - 2].text, QStringLiteral("Verifying..."));
        EXPECT_TRUE(reports.back().text.startsWith("Finished in ")) << reports.back().text.toStdString();
        EXPECT_TRUE(reports.back().text.endsWith(" seconds. " + PRESS_RESET))
            << reports.back().text.toStdString();
        EXPECT_EQ(reports.back().percent, 100);
        EXPECT_EQ(window->progressBar->value(), 100);
        EXPECT_EQ(board->flash(0, plain.size()), plain);
        // Our stub ends with a software reset, which keeps the boot mode the
        // straps latched: without reset lines the board is in its loader
        // again. The ROM loader's own end of a write runs the firmware.
        const bool romRoad = connectedLines.size() > 1;
        EXPECT_EQ(settledMode(), romRoad ? QStringLiteral("mode=firmware") : QStringLiteral("mode=rom"));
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
    // Called with each progress text as it arrives (faults are injected here).
    std::function<void(const QString&)> onReport;
    QStringList statuses;
    QTemporaryDir files;
};

} // namespace
