#pragma once
// Domain names of mDNS / DNS-SD as label lists, and their text form.
#include <QString>
#include <QStringList>

namespace mdns {

// A domain name as its labels ("qd-dcc-1", "_http", "_tcp", "local").
using Name = QStringList;
// "a.b.c." with dots and backslashes inside labels escaped.
QString toText(const Name& name);
// Parses the text form (trailing dot optional, escapes honoured).
Name fromText(const QString& text);
// Case-insensitive comparison key of a name.
QString nameKey(const Name& name);

} // namespace mdns
