/*
 * Shrinks the text of buttons and labels until it fits the width they have now, so it must run
 * after the page is laid out and again when texts change. Only direct children of the page are
 * visited.
 */
#include "app/fittext.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

namespace {

constexpr qreal SMALLEST_POINT_SIZE = 7.0;

// Width the text needs in the font, without wrapping.
qreal textWidth(const QString& text, const QFont& font, bool rich) {
    if (!rich)
        return QFontMetricsF(font).horizontalAdvance(text);
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setHtml(text);
    return document.idealWidth();
}

// A button loses margin and frame on both sides: 100 wide with 4 and 2 leaves 88.
qreal availableWidth(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
        return widget->width() - 2 * (margin + frame);
    }
    return widget->width();
}

void fit(QWidget* widget, const QString& text, bool rich) {
    widget->setFont(QFont()); // start from the page's font each time the text changes
    QFont font = widget->font();
    const qreal room = availableWidth(widget);
    // Steps down by half a point: 10 can reach 7.0, while 9.25 stops at 7.25. A font sized in
    // pixels reports -1 and is left alone.
    while (textWidth(text, font, rich) > room && font.pointSizeF() - 0.5 >= SMALLEST_POINT_SIZE)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    if (font != widget->font())
        widget->setFont(font);
}

} // namespace

void fitTextsToFixedGeometry(QWidget* page) {
    for (QObject* child : page->children()) {
        if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            if (!button->text().isEmpty())
                fit(button, button->text(), false);
        } else if (auto* label = qobject_cast<QLabel*>(child)) {
            fit(label, label->text(), Qt::mightBeRichText(label->text()));
        }
    }
}
