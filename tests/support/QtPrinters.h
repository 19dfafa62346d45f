/*
 * Gives gtest PrintTo overloads, which it finds by argument-dependent lookup, hence Qt's namespace
 * macros.
 */
#pragma once
// Readable gtest output for Qt strings.
#include <QByteArray>
#include <QString>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
// Shows at most 32 bytes, as 64 hex digits.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << "QByteArray(" << bytes.size() << " bytes: " << bytes.left(32).toHex().toStdString()
         << (bytes.size() > 32 ? "...)" : ")");
}
QT_END_NAMESPACE
