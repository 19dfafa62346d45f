#pragma once
#include <QString>

// The directory that holds the "assets" and "i18n" folders: next to the
// executable (links resolved) in a build tree, or the data directory of an
// installed build.
QString resourcesPath();
QString resourceFile(const QString& relative);
