#pragma once
// Every text the user sees belongs to one translation context, the window's,
// also when a unit outside the window puts it together. Units call
// WindowText::tr("..."); the macro names the context in a form that Qt's
// lupdate reads, so the catalogue is kept by the tools.
#include <QCoreApplication>
#include <QString>

class WindowText {
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
};
