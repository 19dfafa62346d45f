/*
 * Stores a device record in the item roles of a row's first column and reads it back, so the table
 * itself is the only storage. put() looks for a match through find(), which reads each row through
 * at() and recordOf(); cell() creates items that are still missing.
 */
#include "app/devicerows.h"

#include <QTableWidget>

#include "kestrovFlasher/base/consts.h"

int DeviceRows::count() const {
    return table_->rowCount();
}

// Roles that were never set read as 0 or empty text.
DeviceRow DeviceRows::recordOf(const QTableWidgetItem& first) {
    DeviceRow record;
    record.kind = first.data(consts::ROLE_DEVICE).toInt();
    record.name = first.data(consts::DATA_NAME).toString();
    record.address = first.data(consts::DATA_ADDR).toString();
    record.info = first.data(consts::DATA_INFO);
    return record;
}

std::optional<DeviceRow> DeviceRows::at(int row) const {
    const QTableWidgetItem* first = table_->item(row, 0);
    if (!first)
        return std::nullopt;
    return recordOf(*first);
}

int DeviceRows::find(int kind, const QString& address, const std::optional<QString>& name) const {
    for (int row = 0; row < count(); ++row) {
        // A row without a first item gives no record and cannot match.
        const std::optional<DeviceRow> record = at(row);
        if (record && record->kind == kind && record->address == address && (!name || record->name == *name))
            return row;
    }
    return -1;
}

QTableWidgetItem* DeviceRows::cell(int row, int column) {
    QTableWidgetItem* item = table_->item(row, column);
    if (!item) {
        item = new QTableWidgetItem();
        table_->setItem(row, column, item);
    }
    return item;
}

int DeviceRows::put(const DeviceRow& record, const QStringList& columns, bool matchName) {
    int row =
        find(record.kind, record.address, matchName ? std::optional<QString>(record.name) : std::nullopt);
    // With two rows and no match, row becomes 2, the index just past the end, where the new row
    // goes.
    if (row < 0) {
        row = count();
        table_->insertRow(row);
    }
    QTableWidgetItem* first = cell(row, 0);
    first->setData(consts::ROLE_DEVICE, record.kind);
    first->setData(consts::DATA_NAME, record.name);
    first->setData(consts::DATA_ADDR, record.address);
    first->setData(consts::DATA_INFO, record.info);
    // Columns beyond the given texts keep what they show.
    for (int column = 0; column < columns.size(); ++column)
        cell(row, column)->setText(columns.at(column));
    return row;
}

void DeviceRows::remove(int row) {
    table_->removeRow(row);
}
