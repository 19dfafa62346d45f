#pragma once
// zlib itself, as the reference the flasher's compression is measured and
// checked against: its level 9, and its inflate.
#include <QByteArray>
#include <optional>
#include <zlib.h>

namespace testsupport {

inline QByteArray zlibLevel9(const QByteArray& image) {
    uLongf size = compressBound(static_cast<uLong>(image.size()));
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(image.constData()),
              static_cast<uLong>(image.size()), 9);
    out.resize(static_cast<int>(size));
    return out;
}

// The inflated stream (expected size as a hint), or nothing when zlib refuses it.
inline std::optional<QByteArray> zlibInflate(const QByteArray& stream, int expectedSize) {
    QByteArray out(qMax(expectedSize, 1), Qt::Uninitialized);
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                   reinterpret_cast<const Bytef*>(stream.constData()),
                   static_cast<uLong>(stream.size())) != Z_OK)
        return std::nullopt;
    out.resize(static_cast<int>(length));
    return out;
}

} // namespace testsupport
