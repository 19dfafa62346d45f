// How the serial monitor turns received bytes into paragraphs.
#include <gtest/gtest.h>

#include "kestrovFlasher/services/serialmonitor.h"
#include "support/QtPrinters.h"

// Feeds byte chunks to a LineAssembler and checks the lines that feed() returns and the rest that
// pending() keeps, then compares port names. The assembler carries its rest from call to call, so
// table cases get a fresh one while split input reuses one.
TEST(MonitorLines, LineEndsAndPendingBytes) {
    struct Case {
        QByteArray bytes;
        QStringList lines;
        QByteArray pending;
    } cases[] = {
        {"abc\r\n", {"abc"}, ""},
        {"abc\r\r\n", {"abc"}, ""},
        {"\n", {""}, ""},
        {"abc", {}, "abc"},
        {"one\ntwo\r\nthr", {"one", "two"}, "thr"},
        {"a\r\n\r\n", {"a", ""}, ""},
        {"\xC3\xA4 \xFF ok\n", {QString::fromUtf8("\xC3\xA4 \xEF\xBF\xBD ok")}, ""},
    };
    for (const Case& c : cases) {
        services::LineAssembler assembler;
        EXPECT_EQ(assembler.feed(c.bytes), c.lines) << c.bytes.toStdString();
        EXPECT_EQ(assembler.pending(), c.pending) << c.bytes.toStdString();
    }
    services::LineAssembler split;
    EXPECT_TRUE(split.feed("hal").isEmpty());
    // A trailing carriage return completes nothing; the line feed in the next chunk does, and
    // "welt" stays behind.
    EXPECT_EQ(split.feed("lo\r").size(), 0);
    EXPECT_EQ(split.feed("\nwelt"), QStringList({"hallo"}));
}

TEST(MonitorLines, ALineFeedThatNeverComesDoesNotGrowWithoutBound) {
    services::LineAssembler assembler;
    QStringList lines;
    for (int i = 0; i < 10; ++i)
        lines += assembler.feed(QByteArray(1000, 'z'));
    // After five chunks 5000 - 4096 = 904 bytes remain, after nine 4904 - 4096 = 808, and the
    // tenth makes 1808.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString(4096, 'z'));
    EXPECT_EQ(assembler.pending().size(), 10000 - 2 * 4096);

    // The cut never splits a character: "ä" is two bytes.
    services::LineAssembler umlauts;
    // A cut at 4096 would fall between C3 and A4, so it moves back to 4095.
    const QStringList cut = umlauts.feed(QByteArray(4095, 'a') + "\xC3\xA4" + "b");
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(cut[0], QString(4095, 'a'));
    EXPECT_EQ(umlauts.pending(), "\xC3\xA4"
                                 "b");
}

TEST(MonitorPorts, SamePortByNameOrPath) {
    EXPECT_TRUE(services::samePort("/dev/ttyUSB0", "/dev/ttyUSB0"));
    EXPECT_TRUE(services::samePort("ttyUSB0", "/dev/ttyUSB0"));
    EXPECT_FALSE(services::samePort("/dev/ttyUSB0", "/dev/ttyUSB1"));
    EXPECT_FALSE(services::samePort("socket://127.0.0.1:5", "socket://127.0.0.1:6"));
}
