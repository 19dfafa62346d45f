// The log table's rows: newest on top, batches in order, the cap, the time text.
#include <QDateTime>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <ctime>

#include "kestrovFlasher/net/LogTableModel.h"

namespace {

// Builds a batch in arrival order, oldest first, which is the reverse of how the table shows it.
// The arrival time is 0 because the tests using this helper do not look at the time column.
LogBatch batchOf(std::initializer_list<const char*> messages) {
    LogBatch batch;
    for (const char* m : messages)
        batch.push_back(LogDatagram{0, QStringLiteral("10.0.0.7"), QString::fromUtf8(m)});
    return batch;
}

// Reads the rows from the top down through index() and data(), as a view would, so the order
// checked is the order shown.
QStringList messages(const LogTableModel& model) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r, LogTableModel::MessageColumn).data().toString();
    return out;
}

// The outer list holds the batches in the order they are prepended, and each inner list runs from
// oldest to newest.
struct CapCase {
    const char* title;
    int cap;
    std::vector<std::vector<const char*>> batches;
    QStringList rows;  // top to bottom
};

void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.title;
}

// Runs with the time zone given, then puts the old one back.
class ScopedTimeZone {
public:
    // Both members are read before the body overwrites TZ. The variable belongs to the whole
    // process, so two of these must not overlap on different threads.
    explicit ScopedTimeZone(const char* tz) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        // Makes the C library read TZ again; changing the variable alone need not affect
        // conversions already set up.
        tzset();
    }
    ~ScopedTimeZone() {
        // An unset TZ and an empty one both read as an empty array but mean different things to
        // the C library, so had_ decides whether to restore or to remove it.
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

}  // namespace

class LogTableCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(LogTableCap, KeepsTheNewestRowsOnTop) {
    LogTableModel model(nullptr, GetParam().cap);
    for (const auto& batch : GetParam().batches) {
        LogBatch b;
        for (const char* m : batch)
            b.push_back(LogDatagram{0, QStringLiteral("10.0.0.7"), QString::fromUtf8(m)});
        model.prepend(std::move(b));
        // Checked after each batch, so a table that grows past its cap and shrinks later would
        // fail too.
        EXPECT_LE(model.rowCount(), GetParam().cap);
    }
    EXPECT_EQ(messages(model), GetParam().rows);
}

// In OldestDropped, A and B give the rows B, A; C and D then make four, one above the cap of 3, so
// A goes and D, C, B remain. In BatchLargerThanTheTable the batch alone exceeds the cap of 2, so
// its own oldest entry B is dropped along with A. The empty batch in BatchesInArrivalOrder changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Batches, LogTableCap,
    ::testing::Values(
        CapCase{"OneBatchNewestFirst", 10, {{"A", "B", "C"}}, {"C", "B", "A"}},
        CapCase{"BatchesInArrivalOrder", 10, {{"A"}, {"B", "C"}, {}, {"D"}}, {"D", "C", "B", "A"}},
        CapCase{"ExactlyFull", 3, {{"A", "B"}, {"C"}}, {"C", "B", "A"}},
        CapCase{"OldestDropped", 3, {{"A", "B"}, {"C", "D"}}, {"D", "C", "B"}},
        CapCase{"BatchLargerThanTheTable", 2, {{"A"}, {"B", "C", "D"}}, {"D", "C"}},
        CapCase{"OneRowTable", 1, {{"A"}, {"B"}}, {"B"}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(LogTableModel, DefaultCapIsTenThousandRows) {
    LogTableModel model;
    LogBatch batch;
    // The texts run from 0 to 10004. Five rows too many means 0 to 4 are dropped, so the top row
    // reads 10004 and the last one 5.
    for (int i = 0; i < 10005; ++i)
        batch.push_back(LogDatagram{0, QStringLiteral("10.0.0.7"), QString::number(i)});
    model.prepend(std::move(batch));
    ASSERT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("10004"));
    EXPECT_EQ(model.index(9999, 2).data().toString(), QStringLiteral("5"));
}

TEST(LogTableModel, TellsViewsOnceOfEachBatchAndOfTheDroppedRows) {
    LogTableModel model(nullptr, 4);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.prepend(batchOf({"A", "B", "C"}));
    // The table reads C, B, A at this point. Three more rows would make six with a cap of 4, so
    // the bottom two, B and A, have to go.
    model.prepend(batchOf({"D", "E", "F"}));
    ASSERT_EQ(inserted.count(), 2);
    // Arguments 1 and 2 of the signal are the first and last row, so the second batch is announced
    // as one block at rows 0 to 2.
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(1).at(2).toInt(), 2);
    ASSERT_EQ(removed.count(), 1);  // C, B: rows 1 and 2 of A..C before the insert
    // Rows 1 and 2 are positions in the old table. Had the new rows gone in first, the same two
    // would have been at 4 and 5.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 2);
    EXPECT_EQ(messages(model), (QStringList{"F", "E", "D", "C"}));
}

TEST(LogTableModel, ShowsSenderAndHeaders) {
    LogTableModel model;
    model.setHeaders({QStringLiteral("Zeit"), QStringLiteral("IP"), QStringLiteral("Message")});
    model.prepend(batchOf({"hello"}));
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Zeit"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Message"));
}

TEST(LogTableModel, ClearEmptiesTheTableAndTheCapStillHolds) {
    LogTableModel model(nullptr, 3);
    model.prepend(batchOf({"A", "B"}));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(reset.count(), 1);
    model.clear(); // nothing to clear: views are not told again
    EXPECT_EQ(reset.count(), 1);
    // Four entries follow the clear and the cap is 3, so C is dropped. The rows that were cleared
    // must not count towards the cap.
    model.prepend(batchOf({"C", "D"}));
    model.prepend(batchOf({"E", "F"}));
    EXPECT_EQ(messages(model), (QStringList{"F", "E", "D"}));
}

TEST(LogTableModel, RowTextsAreWhatTheColumnsShow) {
    // Fixes the zone, since the time column shows local time and the expected 21:03:04 would
    // otherwise depend on the machine.
    ScopedTimeZone zone("UTC0");
    LogTableModel model;
    model.setHeaders({QStringLiteral("Zeit"), QStringLiteral("IP"), QStringLiteral("Message")});
    model.prepend(
        {LogDatagram{QDateTime::fromString("2026-12-18T21:03:04.500Z", Qt::ISODateWithMs).toMSecsSinceEpoch(),
                     QStringLiteral("fe80::1"), QStringLiteral("a, \"b\"")}});
    // The half second is cut off, and the comma and quotes come back as they are: rowTexts() gives
    // plain texts without any escaping.
    EXPECT_EQ(model.rowTexts(0), (QStringList{"21:03:04", "fe80::1", "a, \"b\""}));
    EXPECT_EQ(model.headers(), (QStringList{"Zeit", "IP", "Message"}));
}

// The tz field is a POSIX rule string, which carries its own offsets and change dates and needs no
// zone database.
struct ClockCase {
    const char* title;
    const char* tz;
    const char* utc;  // ISO date and time in UTC
    const char* shown;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.title;
}

class LocalClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(LocalClock, FormatsTheLocalWallClock) {
    ScopedTimeZone zone(GetParam().tz);
    LocalClockText clock;
    const QDateTime utc = QDateTime::fromString(QString::fromLatin1(GetParam().utc), Qt::ISODateWithMs);
    // Stops on a mistyped date in the table, which would otherwise show up as a confusing wrong
    // time.
    ASSERT_TRUE(utc.isValid());
    // An instant of another quarter hour first, so the cache has to move.
    (void)clock.format(utc.toMSecsSinceEpoch() - 3 * 3600 * 1000);
    EXPECT_EQ(clock.format(utc.toMSecsSinceEpoch()), QString::fromLatin1(GetParam().shown));
}

// POSIX offsets count westwards, so CET-1 is one hour ahead of UTC. M3.5.0 means the last Sunday
// in March. In BerlinAfterSpringChange the instant three hours earlier still has offset +1;
// keeping it would give 02:00:00 instead of 03:00:00. HalfHourZone adds 5:30 to 18:45 and passes
// midnight to 00:15. BeforeTheEpoch is at -1500 ms, where the seconds must round down to -2, as
// cutting towards zero would show 23:59:59. Utc shows that .999 is not rounded up.
INSTANTIATE_TEST_SUITE_P(
    Instants, LocalClock,
    ::testing::Values(
        ClockCase{"Utc", "UTC0", "2026-12-18T19:05:09.999Z", "19:05:09"},
        ClockCase{"BerlinWinter", "CET-1CEST,M3.5.0,M10.5.0/3", "2026-12-18T23:59:59.000Z", "00:59:59"},
        ClockCase{"BerlinBeforeSpringChange", "CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29T00:59:59.000Z", "01:59:59"},
        ClockCase{"BerlinAfterSpringChange", "CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29T01:00:00.000Z", "03:00:00"},
        ClockCase{"BerlinAutumnSecondOne", "CET-1CEST,M3.5.0,M10.5.0/3", "2026-10-25T01:30:00.000Z", "02:30:00"},
        ClockCase{"NewYork", "EST5EDT,M3.2.0,M11.1.0", "2026-07-01T03:04:05.000Z", "23:04:05"},
        ClockCase{"HalfHourZone", "IST-5:30", "2026-01-01T18:45:00.000Z", "00:15:00"},
        ClockCase{"BeforeTheEpoch", "UTC0", "1969-12-31T23:59:58.500Z", "23:59:58"}),
    [](const auto& info) { return std::string(info.param.title); });
