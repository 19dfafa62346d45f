#pragma once
// What the monitor and the log table hand to a file or the clipboard: the
// shown lines as a text file, rows as CSV (RFC 4180) or tab-separated text,
// and a write that leaves either the whole new file or the old one.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace textexport {

// One CSV field: quoted when it holds a comma, a double quote, a carriage
// return or a line feed, its quotes doubled; otherwise as it is.
QString csvField(const QString& text);
// Records as CSV in UTF-8, every record ended by CR LF.
QByteArray csv(const QList<QStringList>& records);
// Rows for the clipboard: fields joined by tabs, rows by "\n".
QString tabSeparated(const QList<QStringList>& rows);
// Lines as a text file in UTF-8, every line ended by "\n"; no lines, no bytes.
QByteArray textLines(const QStringList& lines);

// Writes the file whole (through a temporary file that replaces it at the
// end), so a failure never leaves half a file. The reason on failure.
std::optional<QString> writeWholeFile(const QString& path, const QByteArray& content);

} // namespace textexport
