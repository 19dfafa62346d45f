/*
 * Turns rows and lines into text for a file or the clipboard, and writes finished bytes to disk in
 * one go. The formatting functions only build values in memory; writeWholeFile alone touches the
 * disk.
 */
#include "kestrovFlasher/services/textexport.h"

#include <QSaveFile>

namespace textexport {

QString csvField(const QString& text) {
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!quote)
        return text;
    QString doubled = text;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // a"b becomes "a""b".
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QByteArray csv(const QList<QStringList>& records) {
    QString out;
    for (const QStringList& record : records) {
        for (int i = 0; i < record.size(); ++i) {
            if (i > 0)
                out += QLatin1Char(',');
            out += csvField(record.at(i));
        }
        out += QLatin1String("\r\n");
    }
    return out.toUtf8();
}

QString tabSeparated(const QList<QStringList>& rows) {
    QStringList lines;
    lines.reserve(rows.size());
    for (const QStringList& row : rows)
        lines << row.join(QLatin1Char('\t'));
    // The line feed stands only between rows, so the last row has none after it.
    return lines.join(QLatin1Char('\n'));
}

QByteArray textLines(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines) {
        out += line.toUtf8();
        out += '\n';
    }
    return out;
}

std::optional<QString> writeWholeFile(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(content) != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // Only commit puts the new content in place of the old file; every earlier return leaves that
    // file as it was.
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace textexport
