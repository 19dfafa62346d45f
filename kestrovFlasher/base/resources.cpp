/*
 * Locates the data folders by testing which candidate directory really holds "assets".
 */
#include "kestrovFlasher/base/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resourcesPath() {
    const QString exeDir =
        QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath();
    if (QDir(exeDir + QStringLiteral("/assets")).exists())
        return exeDir;
    // An executable in /usr/bin gives /usr/share/kestrov-flasher.
    const QString installed = QDir::cleanPath(exeDir + QStringLiteral("/../share/kestrov-flasher"));
    if (QDir(installed + QStringLiteral("/assets")).exists())
        return installed;
    // With "assets" in neither place the caller still gets a path, whose files may not exist.
    return exeDir;
}

QString resourceFile(const QString& relative) {
    return resourcesPath() + QLatin1Char('/') + relative;
}
