// A decoder flooding the window's log port for seconds: the window keeps
// answering, the log table stays at its bound with the newest lines on top
// in order, every line cut to the datagram limit, and the lines after the
// flood arrive as usual.
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "LogFlood.h"
#include "LogSender.h"
#include "RoadHelpers.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "kestrovFlasher/net/LogTableModel.h"
#include "support/NetSandbox.h"

using testsupport::waitUntil;

namespace {

// The number of a flood line ("flood line 123" or "flood line 97xxx…"), else -1.
qint64 sequenceOf(const QString& message) {
    if (!message.startsWith(QLatin1String("flood line ")))
        return -1;
    QString number = message.section(QLatin1Char(' '), 2, 2);
    const int padding = number.indexOf(QLatin1Char('x'));
    if (padding >= 0)
        number.truncate(padding);
    bool ok = false;
    const qint64 n = number.toLongLong(&ok);
    return ok ? n : -1;
}

} // namespace

TEST(LogFlood, TheWindowAnswersAndTheTableKeepsTheNewestLinesAtItsBound) {
    REQUIRE_PRIVATE_NETWORK();
    MainWindow window(qApp, testsupport::testEnvironment());
    window.show();
    window.tabWidget->setCurrentWidget(window.logging); // painted while flooded
    LogListenerThread* listener = window.logListener();
    ASSERT_TRUE(waitUntil([&] { return listener->boundPort() != 0; }, 10000));
    const LogTableModel* table = window.logModel();

    virtualdecoder::LogFlood::Options options;
    options.port = listener->boundPort();
    options.longEvery = 97; // now and then a line over the datagram limit
    auto flood = std::make_unique<virtualdecoder::LogFlood>(options);

    // For three seconds of flood: each second a queued call reaches the
    // window and another page is shown.
    int answered = 0;
    for (int round = 0; round < 3; ++round) {
        waitUntil([] { return false; }, 1000);
        QMetaObject::invokeMethod(
            &window, [&] { ++answered; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return answered == round + 1; }, 30000)) << "round " << round;
        QWidget* page = window.tabWidget->widget(round % window.tabWidget->count());
        window.tabWidget->setCurrentWidget(page);
        waitUntil([] { return true; }, 0);
        EXPECT_EQ(window.tabWidget->currentWidget(), page);
        window.tabWidget->setCurrentWidget(window.logging);
    }
    flood->stop();
    flood->join();
    const qint64 sent = flood->sent();
    std::cout << "    " << sent << " datagrams sent, " << listener->droppedCount()
              << " dropped waiting for the table\n";

    // What the flood left in the kernel arrives (the top row stays the same
    // for half a second); then three ordinary lines land on top.
    QString top;
    QElapsedTimer unchanged;
    unchanged.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString now = table->rowCount() ? table->rowTexts(0).value(2) : QString();
            if (now != top) {
                top = now;
                unchanged.restart();
            }
            return !top.isEmpty() && unchanged.elapsed() > 500;
        },
        30000));
    virtualdecoder::LogSender sender(listener->boundPort());
    for (const char* text : {"after 1", "after 2", "after 3"}) {
        ASSERT_TRUE(sender.send(text));
        waitUntil([] { return false; }, 60);
    }
    ASSERT_TRUE(waitUntil([&] { return table->rowTexts(0).value(2) == QLatin1String("after 3"); }, 30000));

    ASSERT_EQ(table->rowCount(), LOG_TABLE_MAX_ROWS);
    EXPECT_EQ(table->rowTexts(1).value(2), QStringLiteral("after 2"));
    EXPECT_EQ(table->rowTexts(2).value(2), QStringLiteral("after 1"));
    // Below them the flood, newest first: falling numbers (the kernel may
    // have lost some), from near the last one sent.
    qint64 previous = sent;
    int longLines = 0;
    for (int row = 3; row < table->rowCount(); ++row) {
        const QStringList texts = table->rowTexts(row);
        const qint64 n = sequenceOf(texts.value(2));
        ASSERT_GE(n, 0) << "row " << row << ": " << texts.value(2).left(40).toStdString();
        ASSERT_LT(n, previous) << "row " << row;
        previous = n;
        ASSERT_EQ(texts.value(1), QStringLiteral("127.0.0.1"));
        ASSERT_LE(texts.value(2).size(), LOG_DATAGRAM_LIMIT) << "row " << row;
        if (n % options.longEvery == 0) {
            EXPECT_EQ(texts.value(2), QString::fromLatin1(flood->line(n).left(LOG_DATAGRAM_LIMIT)));
            ++longLines;
        }
    }
    EXPECT_GT(longLines, 0);
    std::cout << "    newest flood line shown: " << sequenceOf(table->rowTexts(3).value(2)) << "\n";
}
