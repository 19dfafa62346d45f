#pragma once
// The rows of the log table: one per datagram, the newest on top, at most
// LOG_TABLE_MAX_ROWS of them (the oldest go first). Datagrams come in
// batches (see LogListenerThread), so a view redraws once per batch and not
// once per row; a row's time is kept as a number and turned into text only
// when a view shows it.
#include <QAbstractTableModel>
#include <QStringList>
#include <deque>

#include "kestrovFlasher/net/LogListenerThread.h"

// The most rows the log table keeps, and so the bound on what the network
// can make it hold. At the rate a busy decoder logs (a few lines per
// second) this is hours of history; at a flood of 2 000 datagrams per second
// it is the last five seconds. Measured, 10 000 lines of some 70 characters
// take about 5 MiB; lines are at most 1 024 characters long, so the table
// never holds more than about 21 MiB of text (the listener's queue of
// datagrams not yet taken is bounded by the same number).
inline constexpr int LOG_TABLE_MAX_ROWS = 10000;
// What waits in the listener is never more than the table keeps, nor less.
static_assert(LogListenerThread::PENDING_LIMIT == LOG_TABLE_MAX_ROWS);

// Local wall-clock time "HH:mm:ss" of an instant. The time zone is looked up
// once per quarter of an hour of instants (offsets change only at such
// boundaries), not per call.
class LocalClockText {
public:
    QString format(qint64 msSinceEpoch);

private:
    qint64 block_ = -1;  // the quarter hour the offset belongs to
    qint64 offsetMs_ = 0;
};

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn = 0, IpColumn = 1, MessageColumn = 2, ColumnCount = 3 };

    explicit LogTableModel(QObject* parent = nullptr, int maxRows = LOG_TABLE_MAX_ROWS);

    // The header texts, already translated: time, IP, message.
    void setHeaders(const QStringList& headers);
    // Puts a batch (oldest first) on top, so its last datagram is row 0, and
    // drops the oldest rows beyond the cap.
    void prepend(LogBatch batch);
    // The datagram shown in a row (0 is the newest).
    const LogDatagram& datagram(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    int maxRows() const { return maxRows_; }
    // The texts a view shows in a row, column by column, and the headers.
    QStringList rowTexts(int row) const;
    const QStringList& headers() const { return headers_; }
    // Drops every row; the cap stays.
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::deque<LogDatagram> rows_;  // front: newest
    QStringList headers_;
    int maxRows_;
    mutable LocalClockText clock_;
};
