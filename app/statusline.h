#pragma once
// The window's status bar. A message longer than the bar ends in "..." and
// the bar's tool tip shows it whole; the plain bar would cut it off at the
// window's edge, often in the middle of the advice.
#include <QStatusBar>

class ElidingStatusBar : public QStatusBar {
    Q_OBJECT

public:
    explicit ElidingStatusBar(QWidget* parent = nullptr);

    // Whether the current message is shown shortened.
    bool elided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect messageArea() const;
    void updateToolTip();
};
