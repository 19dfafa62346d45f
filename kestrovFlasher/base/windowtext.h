#pragma once
// Every text the user sees belongs to one translation context, the window's,
// also when a unit outside the window puts it together.
#include <QCoreApplication>
#include <QString>

namespace windowtext {
inline QString tr(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}
}  // namespace windowtext
