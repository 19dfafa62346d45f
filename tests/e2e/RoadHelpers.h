#pragma once
// Small helpers the roads through the window share.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStatusBar>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/MainWindow.h"
#include "kestrovFlasher/devices/PortInfo.h"
#include "releaserepo/ReleaseRepository.h"
#include "support/PortFixtures.h"
#include "support/TestEnvironment.h"

namespace testsupport {

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // What a job thread signalled just before it ended may still be queued.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    return true;
}

// A CH340 USB port whose device is the given path or address.
inline PortInfo ch340At(const QString& device, const QString& name) {
    PortInfo port = usbPort(name, 0x1A86, 0x7523, QStringLiteral("USB-SERIAL CH340"));
    port.device = device;
    port.printable = device + QStringLiteral(" - ") + port.description;
    return port;
}

// The test environment with the repository's support files (and its CA).
inline Environment supportFilesEnvironment(releaserepo::ReleaseRepository& repo,
                                           const QList<QPair<QString, QByteArray>>& files) {
    repo.setSupportFiles(files);
    Environment env = testEnvironment();
    env.updateSupportFiles = repo.supportIndexUrl();
    env.extraCaCertificates = repo.caCertificates();
    return env;
}

// Writes a small file for a file pick.
inline QString writtenFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

struct ProgressReport {
    QString text;
    int percent;
};

// Everything the window shows in its status bar and every progress report.
struct WindowRecorder {
    std::vector<ProgressReport> reports;
    QStringList statuses;

    void attach(MainWindow* window) {
        QObject::connect(window, &MainWindow::uploadProgress, window,
                         [this](const QString& text, int percent) {
                             reports.push_back({text, percent});
                         });
        QObject::connect(window->statusbar, &QStatusBar::messageChanged, window, [this](const QString& text) {
            if (!text.isEmpty())
                statuses << text;
        });
    }
    void clear() {
        reports.clear();
        statuses.clear();
    }
    QString last() const { return statuses.isEmpty() ? QString() : statuses.last(); }
    std::vector<int> percents() const {
        std::vector<int> out;
        for (const ProgressReport& r : reports)
            out.push_back(r.percent);
        return out;
    }
};

} // namespace testsupport
