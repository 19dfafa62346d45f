#pragma once
// Builds small zip archives for firmware tests: well-formed ones through the
// archive library, and byte-exact ones (rawZip) whose headers may lie, for
// the damaged and hostile files a user may be handed.
#include <zip.h>
#include <zlib.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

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
        zip_source_t* source =
            zip_source_buffer(archive, copy, static_cast<zip_uint64_t>(entry.second.size()), 1);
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

// One entry of a hand-built archive. By default its headers tell the truth;
// the setters make them lie or damage the data:
//   RawEntry("0x0", data, RawEntry::Deflated).declaring(5000)
struct RawEntry {
    enum Method { Stored, Deflated };
    RawEntry(QByteArray entryName, QByteArray content, Method how = Stored)
        : name(std::move(entryName)), data(std::move(content)), deflate(how == Deflated) {}

    // Both headers give this uncompressed size.
    RawEntry declaring(uint64_t size) const {
        RawEntry e = *this;
        e.declaredSize = size;
        return e;
    }
    // The sizes go in a zip64 extra field.
    RawEntry inZip64() const {
        RawEntry e = *this;
        e.zip64 = true;
        return e;
    }
    // Flips one byte of the stored or compressed payload.
    RawEntry flipping(int byte) const {
        RawEntry e = *this;
        e.flipDataByte = byte;
        return e;
    }
    // Ready-made deflate data instead of the content (give declaring() too).
    RawEntry withPayload(QByteArray deflated) const {
        RawEntry e = *this;
        e.payload = std::move(deflated);
        e.deflate = true;
        return e;
    }

    QByteArray name;
    QByteArray data;
    bool deflate = false;
    std::optional<uint64_t> declaredSize;
    bool zip64 = false;
    int flipDataByte = -1;
    QByteArray payload;
};

namespace rawzip {
inline void le(QByteArray& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline QByteArray rawDeflate(const QByteArray& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    QByteArray out(static_cast<int>(deflateBound(&z, static_cast<uLong>(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(static_cast<int>(z.total_out));
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}
} // namespace rawzip

// Raw deflate data that unpacks to `mebibytes` MiB of zeros, about 1 KiB
// per MiB: the same flushed block of zeros again and again, then an empty
// final block. Cheap to build, however large it unpacks.
inline QByteArray zeroBomb(int mebibytes) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    QByteArray zeros(1 << 20, '\0'), block(64 * 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0)
        throw std::runtime_error("deflate");
    block.resize(static_cast<int>(z.total_out));
    deflateEnd(&z);
    QByteArray out;
    for (int i = 0; i < mebibytes; ++i)
        out += block;
    return out + QByteArray("\x03\x00", 2); // final block, fixed codes, end of block
}

// The bytes of a zip archive with exactly these entries, in order (no
// de-duplication of names, no checks): local headers and data, the central
// directory, its end record.
inline QByteArray rawZip(const QList<RawEntry>& entries) {
    using rawzip::le;
    QByteArray out, directory;
    for (const RawEntry& entry : entries) {
        QByteArray payload = !entry.payload.isEmpty() ? entry.payload
                             : entry.deflate          ? rawzip::rawDeflate(entry.data)
                                                      : entry.data;
        const uint32_t crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(entry.data.constData()), static_cast<uInt>(entry.data.size())));
        if (entry.flipDataByte >= 0)
            payload[entry.flipDataByte] = static_cast<char>(payload[entry.flipDataByte] ^ 0x01);
        const uint64_t size = entry.declaredSize.value_or(static_cast<uint64_t>(entry.data.size()));
        const uint64_t compressed = static_cast<uint64_t>(payload.size());
        QByteArray extra;
        if (entry.zip64) {
            le(extra, 0x0001, 2);
            le(extra, 16, 2);
            le(extra, size, 8);
            le(extra, compressed, 8);
        }
        const uint32_t size32 = entry.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
        const uint32_t compressed32 = entry.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(compressed);
        const uint16_t method = entry.deflate ? 8 : 0;
        const uint16_t version = entry.zip64 ? 45 : 20;
        const uint32_t offset = static_cast<uint32_t>(out.size());

        le(out, 0x04034b50, 4);
        le(out, version, 2);
        le(out, 0, 2); // flags
        le(out, method, 2);
        le(out, 0, 2);    // time
        le(out, 0x21, 2); // date: 1980-01-01
        le(out, crc, 4);
        le(out, compressed32, 4);
        le(out, size32, 4);
        le(out, static_cast<uint64_t>(entry.name.size()), 2);
        le(out, static_cast<uint64_t>(extra.size()), 2);
        out += entry.name + extra + payload;

        le(directory, 0x02014b50, 4);
        le(directory, 0x0300 | version, 2); // made by: Unix
        le(directory, version, 2);
        le(directory, 0, 2);
        le(directory, method, 2);
        le(directory, 0, 2);
        le(directory, 0x21, 2);
        le(directory, crc, 4);
        le(directory, compressed32, 4);
        le(directory, size32, 4);
        le(directory, static_cast<uint64_t>(entry.name.size()), 2);
        le(directory, static_cast<uint64_t>(extra.size()), 2);
        le(directory, 0, 2); // comment
        le(directory, 0, 2); // disk
        le(directory, 0, 2); // internal attributes
        le(directory, 0100644u << 16, 4);
        le(directory, offset, 4);
        directory += entry.name + extra;
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    le(out, 0x06054b50, 4);
    le(out, 0, 2);
    le(out, 0, 2);
    le(out, static_cast<uint64_t>(entries.size()), 2);
    le(out, static_cast<uint64_t>(entries.size()), 2);
    le(out, static_cast<uint64_t>(directory.size()), 4);
    le(out, directoryOffset, 4);
    le(out, 0, 2);
    return out;
}

} // namespace testsupport
