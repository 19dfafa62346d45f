/*
 * Carries out the flash and erase jobs by driving a serial loader. A flash job turns its source
 * into a local path, reads that file completely into a Firmware value, connects, compresses and
 * writes the images one after another, then ends the session with a reboot. An unreadable file or
 * a bad entry address therefore stops the job before the port is used. Both jobs connect the same
 * way, through the ROM loader to the stub. Failures travel as exceptions carrying translated text,
 * while status goes through the progress callback.
 */
#include "kestrovFlasher/flashjobs.h"
#include "kestrovFlasher/windowtext.h"

#include <zip.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "kestrovFlasher/consts.h"
#include "kestrovFlasher/logging.h"

namespace flashjobs {
namespace {

using windowtext::tr;

// Discarding frees the archive without trying to write anything back, which suits one opened
// read-only. unique_ptr skips the deleter for a null handle, so a failed zip_open needs no extra
// care.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// The address an archive entry names: "0x" and hexadecimal digits only.
uint32_t entryAddress(const QString& name) {
    // The caller has already seen the "0x" prefix, so two characters can be dropped unchecked:
    // "0x10000" leaves "10000", which becomes 65536.
    const QString digits = name.mid(2);
    // Checked by hand because toULongLong would also accept surrounding spaces. A bare "0x" fails
    // as empty, and "0x1000.bin" fails on its dot.
    bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
    // The conversion clears ok on 64-bit overflow; the next test then applies the 32-bit limit, so
    // "0x100000000" is refused too.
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
    // The valid mask tells which stat fields libzip filled in. Without the size there is no length
    // for the buffer below.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        throw std::runtime_error(tr("Cannot read archive entry \"%1\".").arg(name).toStdString());
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        throw std::runtime_error(
            tr("Cannot read archive entry \"%1\": %2").arg(name, QString::fromUtf8(zip_strerror(archive))).toStdString());
    QByteArray data(static_cast<int>(stat.size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file, data.data(), stat.size);
    // zip_fread gives -1 on an error and a smaller count when the data ends early, so one
    // comparison catches both.
    const bool complete = got == static_cast<zip_int64_t>(stat.size);
    // Copied before zip_fclose, because the message belongs to the file handle and goes away with
    // it.
    const QString error = QString::fromUtf8(zip_file_strerror(file));
    zip_fclose(file);
    if (!complete)
        throw std::runtime_error(tr("Cannot read archive entry \"%1\": %2").arg(name, error).toStdString());
    return data;
}

}  // namespace

Firmware readFirmware(const QString& path) {
    QFile file(path);
    // A missing or unreadable file has to end here: zip_open would return null for it as well, and
    // null below means a plain image.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(tr("Cannot open firmware file %1: %2").arg(path, file.errorString()).toStdString());

    Firmware firmware;
    int zipError = 0;
    ZipPtr archive(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zipError));
    if (!archive) {
        // Not an archive: the whole file is one image at 0.
        Segment image;
        // The segment keeps its defaults: no name, image true, address 0.
        image.data = file.readAll();
        // readAll returns whatever it got before an error, so only the error state tells a cut
        // read from a complete one.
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
        // Case and position count: "0x1000" is an image, while "0X1000" and "dir/0x1000" are
        // skipped entries.
        entry.image = name.startsWith(QLatin1String("0x"));
        if (entry.image) {
            entry.address = entryAddress(name);
            entry.data = readEntry(archive.get(), static_cast<zip_uint64_t>(i), name);
        }
        // Skipped entries are kept without data so that writeFirmware can name them on the
        // console.
        firmware.entries.append(entry);
    }
    return firmware;
}

QByteArray compressImage(const QByteArray& image) {
    // compressBound gives the worst-case length, so the output always fits. compress2 then
    // overwrites size with the real length, to which the buffer is trimmed.
    uLongf size = compressBound(static_cast<uLong>(image.size()));
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(image.constData()), static_cast<uLong>(image.size()), 9);
    if (rc != Z_OK)
        throw std::runtime_error(tr("Cannot compress the firmware image (zlib error %1).").arg(rc).toStdString());
    out.resize(static_cast<int>(size));
    return out;
}

romlink::LoaderPtr espconnect(const Progress& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& link) {
    progress(tr("Connecting..."), 0);
    // A requested rate below the ROM loader's own is used from the start, so detection never runs
    // faster than the caller asked.
    const int detectBaud = std::min(romlink::ESPLoader::ESP_ROM_BAUD, baudrate);
    romlink::LoaderPtr rom = romlink::ESPLoader::detect_chip(device.toStdString(), detectBaud, "default_reset",
                                                             false, romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS, link);
    progress(tr("Connected. Chip type: {chip_type}")
                 .replace(QStringLiteral("{chip_type}"), QString::fromStdString(rom->get_chip_description())),
             0);
    // The rate is changed through the stub's loader, so the stub has to be running first.
    romlink::LoaderPtr stub = rom->run_stub();
    stub->change_baud(baudrate);
    return stub;
}

void flashBlock(const QByteArray& uncimage, const Progress& progress, romlink::ESPLoader& esp, uint32_t address) {
    const QByteArray compressed = compressImage(uncimage);
    const int blocks = esp.flash_defl_begin(static_cast<uint32_t>(uncimage.size()),
                                            static_cast<uint32_t>(compressed.size()), address);
    const int blockSize = static_cast<int>(esp.FLASH_WRITE_SIZE);
    uint32_t seq = 0;
    for (int offset = 0; offset < compressed.size(); offset += blockSize, ++seq) {
        // Adding one lets the last block report 100: four blocks show 25, 50, 75 and 100. The
        // 64-bit product cannot overflow, and the test avoids dividing by zero.
        const int percent = blocks > 0 ? static_cast<int>(100LL * (seq + 1) / blocks) : 100;
        // Advances by one block size per compressed block, so it marks progress through the stream
        // rather than where the unpacked bytes land.
        const uint32_t shown = address + seq * esp.FLASH_WRITE_SIZE;
        progress(tr("Writing at 0x{address:08x}...")
                     .replace(QStringLiteral("{address:08x}"), QStringLiteral("%1").arg(shown, 8, 16, QLatin1Char('0'))),
                 percent);
        const QByteArray block = compressed.mid(offset, blockSize);
        esp.flash_defl_block(romlink::Bytes(block.constData(), static_cast<size_t>(block.size())), seq, BLOCK_TIMEOUT);
    }
}

double writeFirmware(const Firmware& firmware, const Progress& progress, romlink::ESPLoader& esp,
                     romlink::Clock& clock, const ConsoleLine& console) {
    // Time comes from the link's clock, and the span includes compressing as well as sending.
    const double start = clock.now();
    for (const Segment& entry : firmware.entries) {
        if (!entry.image) {
            console(QStringLiteral("Cannot handle ") + entry.name);
            continue;
        }
        if (firmware.archive)
            console(
                QStringLiteral("Segment: %1 / %2 Size: %3").arg(entry.name).arg(entry.address).arg(entry.data.size()));
        flashBlock(entry.data, progress, esp, entry.address);
    }
    return clock.now() - start;
}

void flash_board(const Progress& progress, const QString& device, QString binary_uri, const Download& download,
                 const romlink::LinkContext& link, int baudrate) {
    if (binary_uri.startsWith(consts::ALLOWED_PROTO))
        binary_uri = download(progress, binary_uri);
    // Read and check the whole file first, so a bad archive never leaves
    // the board half written.
    const Firmware firmware = readFirmware(binary_uri);

    romlink::LoaderPtr esp = espconnect(progress, device, baudrate, link);
    const double elapsed = writeFirmware(firmware, progress, *esp, *link.clock, consoleLine);
    // Called once, after the last image, because it leaves the loader and reboots the board.
    esp->flash_finish(true);
    progress(tr("Finished in {time:.2f} seconds.").replace(QStringLiteral("{time:.2f}"), QString::number(elapsed, 'f', 2)),
             100);
}

void erase_board(const Progress& progress, const QString& device, const romlink::LinkContext& link, int baudrate) {
    romlink::LoaderPtr esp = espconnect(progress, device, baudrate, link);
    esp->erase_flash();
    progress(tr("Erasing complete!"), 100);
}

}  // namespace flashjobs
