#pragma once
// The device list's rows as records. A row's record lives in the item roles
// of its first column (kind, name, address, info); the other columns only
// show text. Every place that reads or changes rows goes through here, so
// the role layout is written down once.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

class QTableWidget;
class QTableWidgetItem;

struct DeviceRow {
    int kind = 0;    // consts::TYP_USB, TYP_REMOTE
    QString name;    // DATA_NAME
    QString address; // DATA_ADDR: port path or IP address text
    QVariant info;   // DATA_INFO: the ServiceInfo record, or empty text
};

class DeviceRows {
public:
    explicit DeviceRows(QTableWidget* table) : table_(table) {}

    int count() const;
    // The record of a row; none for a row without first-column item.
    std::optional<DeviceRow> at(int row) const;
    // The first row of that kind and address (and name, when given); -1 when
    // there is none.
    int find(int kind, const QString& address, const std::optional<QString>& name = std::nullopt) const;
    // Updates the row that find() gives for the record's kind and address
    // (and name when matchName), or appends a new one; columns are the
    // texts of the columns in order. Items are updated in place, so a row
    // keeps its selection. Returns the row.
    int put(const DeviceRow& record, const QStringList& columns, bool matchName);
    void remove(int row);

    // The record of a table index's row (any column).
    static DeviceRow recordOf(const QTableWidgetItem& first);

private:
    QTableWidgetItem* cell(int row, int column);

    QTableWidget* table_;
};
