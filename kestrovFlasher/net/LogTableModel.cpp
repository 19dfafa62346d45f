/*
 * Keeps received datagrams as table rows, newest first, and gives views their texts on demand.
 * prepend() trims the old end before it adds a batch at the front, telling views of both steps.
 * data() reads the rows back and has the clock format the time, which reuses the last zone offset
 * while instants stay in the same quarter hour.
 */
#include "kestrovFlasher/net/LogTableModel.h"

#include <QDateTime>

namespace {
constexpr qint64 kQuarterHourMs = 15 * 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;

// Division that rounds down for negative values too: -7 by 2 gives -3 with a remainder, then one
// less, -4.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
}  // namespace

QString LocalClockText::format(qint64 msSinceEpoch) {
    const qint64 block = floorDiv(msSinceEpoch, kQuarterHourMs);
    if (block != block_) {
        block_ = block;
        offsetMs_ = qint64(QDateTime::fromMSecsSinceEpoch(msSinceEpoch).offsetFromUtc()) * 1000;
    }
    qint64 ofDay = (msSinceEpoch + offsetMs_) % kDayMs;
    // The remainder keeps the sign of the sum: instant 0 at an offset of -5 hours gives -18000000,
    // and adding a day makes it 19:00:00.
    if (ofDay < 0)
        ofDay += kDayMs;
    const int seconds = static_cast<int>(ofDay / 1000);
    const int h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const QChar text[8] = {QChar('0' + h / 10), QChar('0' + h % 10), QChar(':'), QChar('0' + m / 10),
                           QChar('0' + m % 10), QChar(':'), QChar('0' + s / 10), QChar('0' + s % 10)};
    return QString(text, 8);
}

// A cap of at least 1 lets prepend() always keep the newest datagram.
LogTableModel::LogTableModel(QObject* parent, int maxRows)
    : QAbstractTableModel(parent), maxRows_(qMax(1, maxRows)) {}

void LogTableModel::setHeaders(const QStringList& headers) {
    headers_ = headers;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void LogTableModel::prepend(LogBatch batch) {
    if (batch.empty())
        return;
    const std::size_t cap = static_cast<std::size_t>(maxRows_);
    if (batch.size() > cap)  // a batch larger than the table: only its newest fit
        batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(cap));
    // Room first: the oldest rows go before the new ones come, so the table
    // never holds more than the cap.
    const std::size_t keep = cap - batch.size();
    // With a cap of 10000, 9990 rows and a batch of 30, keep is 9970: rows 9970 to 9989 go, and
    // the 30 new ones fill the table exactly.
    if (rows_.size() > keep) {
        beginRemoveRows(QModelIndex(), static_cast<int>(keep), static_cast<int>(rows_.size()) - 1);
        rows_.resize(keep);
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, static_cast<int>(batch.size()) - 1);
    // The batch runs oldest to newest, so pushing each to the front leaves the last one at row 0.
    for (LogDatagram& datagram : batch)
        rows_.push_front(std::move(datagram));
    endInsertRows();
}

QStringList LogTableModel::rowTexts(int row) const {
    QStringList texts;
    for (int column = 0; column < ColumnCount; ++column)
        texts << data(index(row, column)).toString();
    return texts;
}

void LogTableModel::clear() {
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const LogDatagram& row = datagram(index.row());
    switch (index.column()) {
    case TimeColumn:
        return clock_.format(row.receivedMs);
    case IpColumn:
        return row.senderIp;
    case MessageColumn:
        return row.message;
    default:
        return {};
    }
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // A section without a header text falls back to the base class, which shows its number.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}
