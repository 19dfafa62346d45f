// The log table: one line per datagram from the log listener, newest first.
// The listener hands over what arrived in batches (at most one every 50 ms),
// so a flood of datagrams costs one model update per batch; the columns of
// time and address have fixed widths and the rows a fixed height, so nothing
// measures the rows' contents.
#include <QDateTime>
#include <QFontMetrics>
#include <QStyle>
#include <QHeaderView>

#include "app/MainWindow.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "kestrovFlasher/net/LogTableModel.h"

void MainWindow::setupLogTable() {
    log_model = new LogTableModel(this);
    log_model->setHeaders({tr("Zeit"), tr("IP"), tr("Message")});
    logTable->setModel(log_model);
    QHeaderView* columns = logTable->horizontalHeader();
    const QFontMetrics metrics(logTable->font());
    // Room for the widest time and IPv4 address, plus the cell's margins.
    const int margin = 2 * logTable->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, logTable) + 12;
    columns->setSectionResizeMode(LogTableModel::TimeColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(LogTableModel::IpColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(LogTableModel::MessageColumn, QHeaderView::Stretch);
    columns->resizeSection(LogTableModel::TimeColumn,
                           qMax(metrics.horizontalAdvance(QStringLiteral("00:00:00")) + margin,
                                columns->sectionSizeHint(LogTableModel::TimeColumn)));
    columns->resizeSection(LogTableModel::IpColumn,
                           qMax(metrics.horizontalAdvance(QStringLiteral("255.255.255.255")) + margin,
                                columns->sectionSizeHint(LogTableModel::IpColumn)));
    QHeaderView* rows = logTable->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(metrics.height() + 6);
    logTable->setWordWrap(false);
}

void MainWindow::on_logs_pending() {
    if (logger)
        log_model->prepend(logger->takeBatch());
}

void MainWindow::on_logmessage_received(const QString& message, const QString& senderIp) {
    log_model->prepend({LogDatagram{QDateTime::currentMSecsSinceEpoch(), senderIp, message}});
}

LogTableModel* MainWindow::logModel() const {
    return log_model;
}
