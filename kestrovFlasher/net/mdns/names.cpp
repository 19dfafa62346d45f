/*
 * Converts names between label lists and an escaped dotted text in which a dot inside a label
 * survives the round trip; the lower-cased text serves as the comparison key.
 */
#include "kestrovFlasher/net/mdns/names.h"

namespace mdns {

QString toText(const Name& name) {
    QString text;
    for (const QString& label : name) {
        QString escaped = label;
        // Backslashes go first; otherwise the ones added for dots would be doubled. The label
        // a.b\c becomes a\.b\\c.
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('.'), QStringLiteral("\\."));
        text += escaped + QLatin1Char('.');
    }
    return text.isEmpty() ? QStringLiteral(".") : text;
}

Name fromText(const QString& text) {
    Name name;
    QString label;
    bool escape = false;
    for (const QChar c : text) {
        if (escape) {
            label += c;
            escape = false;
        } else if (c == QLatin1Char('\\')) {
            escape = true;
        } else if (c == QLatin1Char('.')) {
            // Empty labels vanish, so "." and "" both give the empty list.
            if (!label.isEmpty())
                name << label;
            label.clear();
        } else {
            label += c;
        }
    }
    if (!label.isEmpty())
        name << label;
    return name;
}

QString nameKey(const Name& name) {
    return toText(name).toLower();
}

} // namespace mdns
