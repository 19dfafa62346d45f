#include "kestrovFlasher/firmware/firmwarefile.h"

#include <zip.h>
#include <zlib.h>

#include <QFile>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "kestrovFlasher/base/windowtext.h"

namespace firmwarefile {
namespace {

using windowtext::tr;

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// The address an archive entry names: "0x" and hexadecimal digits only.
uint32_t entryAddress(const QString& name) {
    const QString digits = name.mid(2);
    bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
    qulonglong value = ok ? digits.toULongLong(&ok, 16) : 0;
    if (!ok || value > 0xFFFFFFFFull)
        throw std::runtime_error(
            tr("Archive entry \"%1\" is no flash address: after \"0x\" only hexadecimal digits may follow.")
                .arg(name)
                .toStdString());
    return static_cast<uint32_t>(value);
}

QByteArray readEntry(zip_t* archive, zip_uint64_t index, const QString& name) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        throw std::runtime_error(tr("Cannot read archive entry \"%1\".").arg(name).toStdString());
    // The size comes from the archive's directory, which anyone can write:
    // an image larger than any flash is refused before memory is taken for it.
    if (stat.size > MAX_IMAGE_SIZE)
        throw std::runtime_error(tr("Archive entry \"%1\" is too large for a flash image (%2 bytes; at most %3 MiB).")
                                     .arg(name)
                                     .arg(stat.size)
                                     .arg(MAX_IMAGE_SIZE >> 20)
                                     .toStdString());
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        throw std::runtime_error(
            tr("Cannot read archive entry \"%1\": %2").arg(name, QString::fromUtf8(zip_strerror(archive))).toStdString());
    QByteArray data(static_cast<int>(stat.size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file, data.data(), stat.size);
    const bool complete = got == static_cast<zip_int64_t>(stat.size);
    const QString error = QString::fromUtf8(zip_file_strerror(file));
    zip_fclose(file);
    if (!complete)
        throw std::runtime_error(tr("Cannot read archive entry \"%1\": %2").arg(name, error).toStdString());
    return data;
}

}  // namespace

Firmware readFirmware(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(tr("Cannot open firmware file %1: %2").arg(path, file.errorString()).toStdString());

    Firmware firmware;
    int zipError = 0;
    ZipPtr archive(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zipError));
    if (!archive) {
        // Not an archive: the whole file is one image at 0.
        Segment image;
        image.data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw std::runtime_error(
                tr("Cannot read firmware file %1: %2").arg(path, file.errorString()).toStdString());
        firmware.entries.append(image);
        return firmware;
    }

    firmware.archive = true;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* rawName = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        const QString name = QString::fromUtf8(rawName ? rawName : "");
        Segment entry;
        entry.name = name;
        entry.image = name.startsWith(QLatin1String("0x"));
        if (entry.image) {
            entry.address = entryAddress(name);
            entry.data = readEntry(archive.get(), static_cast<zip_uint64_t>(i), name);
        }
        firmware.entries.append(entry);
    }
    return firmware;
}

QByteArray compressImage(const QByteArray& image) {
    uLongf size = compressBound(static_cast<uLong>(image.size()));
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(image.constData()), static_cast<uLong>(image.size()), 9);
    if (rc != Z_OK)
        throw std::runtime_error(tr("Cannot compress the firmware image (zlib error %1).").arg(rc).toStdString());
    out.resize(static_cast<int>(size));
    return out;
}

}  // namespace firmwarefile
