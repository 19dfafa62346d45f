#pragma once
// Builds small zip archives for firmware tests.
#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <stdexcept>

namespace testsupport {

using ZipEntries = QList<QPair<QString, QByteArray>>;

// Writes the entries, in order, as a zip archive at path.
inline void writeZip(const QString& path, const ZipEntries& entries) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create zip");
    for (const auto& entry : entries) {
        // libzip reads the buffer at close time, so it gets its own copy.
        void* copy = malloc(static_cast<size_t>(entry.second.size()) + 1);
        memcpy(copy, entry.second.constData(), static_cast<size_t>(entry.second.size()));
        zip_source_t* source = zip_source_buffer(archive, copy, static_cast<zip_uint64_t>(entry.second.size()), 1);
        if (!source || zip_file_add(archive, entry.first.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("cannot add zip entry");
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write zip");
}

inline void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        throw std::runtime_error("cannot write file");
}

}  // namespace testsupport
