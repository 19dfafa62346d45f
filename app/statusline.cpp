/*
 * Draws the status message itself, shortened when it is wider than messageArea(), and keeps the
 * tool tip in step. The tool tip is worked out again when the message or the bar's size changes.
 * elided() and paintEvent() measure with the same font and area, so they agree on when a text is
 * cut.
 */
#include "app/statusline.h"

#include <QPainter>
#include <QStyleOption>

ElidingStatusBar::ElidingStatusBar(QWidget* parent) : QStatusBar(parent) {
    connect(this, &QStatusBar::messageChanged, this, [this] { updateToolTip(); });
}

QRect ElidingStatusBar::messageArea() const {
    // The same margins the plain bar leaves, and room for the size grip.
    const int right = isSizeGripEnabled() ? 20 : 6;
    // With a size grip, a bar 400 wide leaves 400 - 6 - 20 = 374 for the text.
    return rect().adjusted(6, 0, -right, 0);
}

bool ElidingStatusBar::elided() const {
    const QString message = currentMessage();
    return !message.isEmpty() && fontMetrics().horizontalAdvance(message) > messageArea().width();
}

void ElidingStatusBar::updateToolTip() {
    setToolTip(elided() ? currentMessage() : QString());
}

void ElidingStatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    updateToolTip();
}

void ElidingStatusBar::paintEvent(QPaintEvent* event) {
    const QString message = currentMessage();
    if (message.isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    const QRect area = messageArea();
    painter.setPen(palette().windowText().color());
    painter.drawText(area, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(message, Qt::ElideRight, area.width()));
}
