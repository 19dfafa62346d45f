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

#include "VirtualBoardProcess.h"
#include "app/MainWindow.h"
#include "releaserepo/ReleaseRepository.h"
#include "support/NetSandbox.h"
#include "support/PortFixtures.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"
#include "support/TestStub.h"
#include "support/ZipFixture.h"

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
        board = std::make_unique<testsupport::VirtualBoardProcess>(boardArguments());

        Environment env = testsupport::testEnvironment();
        env.updateRepository = repo.firmwareIndexUrl();
        env.updateSupportFiles = repo.supportIndexUrl();
        env.extraCaCertificates = repo.caCertificates();
        const PortList ports = {usbPort(board->url(), QStringLiteral("vboard")),
                                usbPort(QStringLiteral("socket://127.0.0.1:1"), QStringLiteral("gone"))};
        env.enumeratePorts = [ports] { return ports; };
        env.stubImages = testsupport::testStubs();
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

    // Extra arguments of the virtual board's program.
    virtual QStringList boardArguments() const { return {}; }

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

    // Waits until the flash job has ended and its last word, which reaches
    // the status bar just after the job ends, satisfies last.
    bool flashEndsWith(const std::function<bool(const QString&)>& last, int timeoutMs) {
        return waitUntil(
            [&] { return !MainWindow::flashJob().running() && !statuses.isEmpty() && last(statuses.last()); },
            timeoutMs);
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
    // Called with each progress text as it arrives (faults are injected here).
    std::function<void(const QString&)> onReport;
    QStringList statuses;
    QTemporaryDir files;
};

} // namespace
