// The log table: one line per datagram from the log listener, newest first.
// The listener hands over what arrived in batches (at most one every 50 ms),
// so a flood of datagrams costs one model update per batch; the columns of
// time and address have fixed widths and the rows a fixed height, so nothing
// measures the rows' contents.
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include "app/MainWindow.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "kestrovFlasher/net/LogTableModel.h"
#include "kestrovFlasher/services/textexport.h"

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
    logTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(logTable, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { logTableMenu(at)->popup(logTable->viewport()->mapToGlobal(at)); });
}

void MainWindow::on_logs_pending() {
    if (logger)
        log_model->prepend(logger->takeBatch());
}

void MainWindow::on_logmessage_received(const QString& message, const QString& senderIp) {
    log_model->prepend({LogDatagram{QDateTime::currentMSecsSinceEpoch(), senderIp, message}});
}

// ---- context menu -------------------------------------------------------------

QMenu* MainWindow::logTableMenu(const QPoint& at) {
    auto* menu = new QMenu(logTable);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The row is taken now: while the menu is open new datagrams push the
    // rows down, and the entry must copy the row the user pointed at.
    const int row = logTable->indexAt(at).row();
    const QStringList pointed = row >= 0 ? log_model->rowTexts(row) : QStringList();
    const bool any = log_model->rowCount() > 0;
    menu->addAction(tr("Copy row"), this, [this, pointed] { copyLogRows({pointed}); })->setEnabled(row >= 0);
    const auto copyAll = [this] {
        QList<QStringList> all;
        for (int r = 0; r < log_model->rowCount(); ++r)
            all << log_model->rowTexts(r);
        copyLogRows(all);
    };
    menu->addAction(tr("Copy all rows"), this, copyAll)->setEnabled(any);
    menu->addAction(tr("Save as CSV..."), this, &MainWindow::saveLogTable)->setEnabled(any);
    menu->addSeparator();
    menu->addAction(tr("Clear"), this, &MainWindow::clearLogTable)->setEnabled(any);
    return menu;
}

void MainWindow::copyLogRows(const QList<QStringList>& rows) {
    // Tab-separated text to paste anywhere, and the same rows as CSV for
    // programs that take it.
    auto* data = new QMimeData;
    data->setText(textexport::tabSeparated(rows));
    data->setData(QStringLiteral("text/csv"), textexport::csv(rows));
    QApplication::clipboard()->setMimeData(data);
    statusbar->showMessage(tr("Copied to the clipboard."));
}

bool MainWindow::saveLogTable() {
    clearRefusal();
    // The rows as shown now, newest first, under the table's headers.
    QList<QStringList> records{log_model->headers()};
    for (int row = 0; row < log_model->rowCount(); ++row)
        records << log_model->rowTexts(row);
    const QString name = QStringLiteral("log-messages-%1.csv")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    return saveExport(tr("Save log messages as CSV"), name, tr("CSV files (*.csv);;All Files (*)"),
                      QStringLiteral("csv"), textexport::csv(records));
}

void MainWindow::clearLogTable() {
    // What has arrived and waits for the next batch goes as well.
    if (logger)
        (void)logger->takeBatch();
    log_model->clear();
}

LogTableModel* MainWindow::logModel() const {
    return log_model;
}
