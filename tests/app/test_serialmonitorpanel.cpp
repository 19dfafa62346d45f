// The serial monitor's panel on its own: its widgets and a pty for the board.
// How received bytes become the lines the output area shows (and that the
// menu, the save and the clear work on), with the first received line empty
// as the case an empty output area must not be confused with.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStatusBar>
#include <QTextEdit>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "app/serialmonitorpanel.h"
#include "support/QtPrinters.h"

namespace {

class MonitorPanel : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0) << std::strerror(errno);
        path_ = QString::fromLocal8Bit(name);
        struct termios tio;
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        connectButton.setCheckable(true);
        panel = std::make_unique<SerialMonitorPanel>(
            SerialMonitorPanel::Widgets{&output, &input, &connectButton, &status});
    }
    void TearDown() override {
        panel.reset();
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    void fromBoard(const QByteArray& bytes) {
        ASSERT_EQ(::write(master_, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }
    template <typename Done> bool processUntil(Done done, int ms = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // What the panel holds, telling an empty area from one empty line.
    QString shownAndPending() const {
        return QString::number(panel->lines().size()) + QLatin1Char('|') + panel->lines().join('\n') +
               QLatin1Char('|') + QString::fromUtf8(panel->pending());
    }
    bool entryEnabled(const QString& text) {
        std::unique_ptr<QMenu> menu(panel->menu());
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action->isEnabled();
        ADD_FAILURE() << "no entry " << text.toStdString();
        return false;
    }

    int master_ = -1;
    int slave_ = -1;
    QString path_;
    QTextEdit output;
    QLineEdit input;
    QPushButton connectButton;
    QStatusBar status;
    std::unique_ptr<SerialMonitorPanel> panel;
};

struct Received {
    const char* what;
    QList<QByteArray> chunks; // written one after the other
    bool timestamps;
    QStringList lines; // patterns of the lines shown
    QByteArray pending;
};

const QString kStamp = QStringLiteral(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )");

TEST_F(MonitorPanel, ReceivedBytesBecomeTheLinesShown) {
    const QList<Received> cases = {
        {"a line feed alone first", {"\n"}, false, {""}, ""},
        {"empty lines between", {"boot\r\n\r\n", "\nready\n"}, false, {"boot", "", "", "ready"}, ""},
        {"a line split over reads", {"wifi: con", "nected\r", "\nnext"}, false, {"wifi: connected"}, "next"},
        {"only an unended line", {"half"}, false, {}, "half"},
        {"time stamps in front", {"boot\n\n"}, true, {kStamp + "boot", kStamp}, ""},
    };
    for (const Received& c : cases) {
        SCOPED_TRACE(c.what);
        panel->setTimestamps(c.timestamps);
        panel->open(path_);
        ASSERT_TRUE(panel->port() && panel->port()->isOpen()) << status.currentMessage().toStdString();
        ASSERT_TRUE(panel->lines().isEmpty());
        // Each chunk is read before the next is written, so a line that
        // comes in pieces is put together by the panel.
        for (const QByteArray& chunk : c.chunks) {
            const QString before = shownAndPending();
            fromBoard(chunk);
            ASSERT_TRUE(processUntil([&] { return shownAndPending() != before; }));
        }
        EXPECT_TRUE(processUntil([&] {
            return panel->lines().size() == c.lines.size() && panel->pending() == c.pending;
        })) << panel->lines().join(" | ").toStdString()
            << " pending " << panel->pending().toStdString();
        const QStringList shown = panel->lines();
        for (int i = 0; i < qMin(shown.size(), c.lines.size()); ++i)
            EXPECT_TRUE(
                QRegularExpression(QRegularExpression::anchoredPattern(
                                       c.timestamps ? c.lines[i] : QRegularExpression::escape(c.lines[i])))
                    .match(shown[i])
                    .hasMatch())
                << i << ": " << shown[i].toStdString();
        // What can be saved or cleared is what is shown, an empty line too.
        EXPECT_EQ(entryEnabled(QStringLiteral("Clear")), !c.lines.isEmpty());
        EXPECT_EQ(entryEnabled(QStringLiteral("Save to file...")), !c.lines.isEmpty());
        panel->clear();
        EXPECT_TRUE(panel->lines().isEmpty());
        EXPECT_EQ(panel->pending(), c.pending); // it belongs to the next line
        panel->close();
    }
}

} // namespace
