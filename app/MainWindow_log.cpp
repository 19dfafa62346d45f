// The log table: one line per datagram from the log listener, newest first.
// The listener hands over what arrived in batches (at most one every 50 ms),
// so a flood of datagrams costs one model update per batch; the columns of
// time and address have fixed widths and the rows a fixed height, so nothing
// measures the rows' contents.
#include <QDateTime>
#include <QFontMetrics>
#include <QStyle>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include "app/MainWindow.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "kestrovFlasher/net/LogTableModel.h"

namespace {

// Paints a cell as one line of plain text, cut with an ellipsis where it is
// too long. The log table shows nothing but text (no icons, check boxes or
// selection), and the general delegate's per-cell text layout was most of
// the cost of a table that redraws twenty times a second under a flood.
class PlainTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect area = option.rect.adjusted(kPadding, 0, -kPadding, 0);
        const QString text = index.data(Qt::DisplayRole).toString();
        painter->save();
        painter->setPen(option.palette.color(option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                                             QPalette::Text));
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          option.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
        painter->restore();
    }

private:
    static constexpr int kPadding = 3;
};

}  // namespace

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
    logTable->setItemDelegate(new PlainTextDelegate(logTable));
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
