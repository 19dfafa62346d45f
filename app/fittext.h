#pragma once
class QWidget;

// The Flash and Remote pages place their labels and buttons at fixed sizes.
// Where a text (in the current language and font) does not fit its widget,
// that widget's font is made smaller, down to a readable limit, so nothing is
// cut off; the geometry stays as it is.
void fitTextsToFixedGeometry(QWidget* page);
