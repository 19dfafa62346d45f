/*
 * Pins the exact text that formatLogRecord and formatBuildId return for fixed inputs; the two
 * tests share no state.
 */
#include <gtest/gtest.h>

#include "kestrovFlasher/base/buildid.h"
#include "kestrovFlasher/base/logging.h"

TEST(LogRecord, LevelLoggerAndMessageJoinedByColons) {
    struct Case {
        QtMsgType type;
        const char* category;
        const char* expected;
    } cases[] = {
        {QtInfoMsg, "kestrovFlasher.workers", "INFO:kestrovFlasher.workers:hello"},
        {QtWarningMsg, "romlink", "WARNING:romlink:hello"},
        {QtCriticalMsg, "kestrovFlasher.utils", "ERROR:kestrovFlasher.utils:hello"},
        {QtFatalMsg, "x", "CRITICAL:x:hello"},
        {QtWarningMsg, "default", "WARNING:root:hello"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatLogRecord(c.type, c.category, QStringLiteral("hello")).toStdString(), c.expected);
}

// With a record, its own date wins over the one passed in, day 01 against day 18 here. With a null
// record the passed date is used, zero-padded: 5 January becomes 0105.
TEST(BuildId, RecordOrFallbackWithTodaysDate) {
    const BuildRecord record{"1a2b3c4", "20261201"};
    EXPECT_EQ(formatBuildId("0.5.3", &record, QDate(2026, 12, 18)), QStringLiteral("0.5.3-1a2b3c4/20261201"));
    EXPECT_EQ(formatBuildId("0.5.3", nullptr, QDate(2026, 1, 5)), QStringLiteral("0.5.3-devel/20260105"));
}
