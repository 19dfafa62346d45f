/*
 * Maps an address to a hash-named file in the cache directory and downloads it only when that file
 * is absent.
 */
#include "kestrovFlasher/firmware/downloadcache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

QString cacheFileName(const QString& binary_uri) {
    return QString::fromLatin1(
        QCryptographicHash::hash(binary_uri.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString cache_download(const QString& cacheDir, const net::HttpSettings& settings,
                       const ProgressChannel& progress, const QString& binary_uri) {
    const QString path = QDir(cacheDir).filePath(cacheFileName(binary_uri));
    if (QFileInfo::exists(path))
        return path;
    const QString text = QCoreApplication::translate("MainWindow", "Downloading...");
    progress(text, 0);
    net::downloadToFile(binary_uri, path, settings, [&](qint64 received, qint64 total) {
        // A total of 0 would divide by zero, so it gives no report. 300 bytes of an announced 200
        // would make 150 percent; the cap reports 100.
        if (total != 0)
            progress(text, static_cast<int>(std::min<qint64>(100, received * 100 / total)));
    });
    return path;
}
