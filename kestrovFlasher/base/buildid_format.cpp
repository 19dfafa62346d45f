/*
 * Formats the build identifier; passing all parts to one arg() call keeps a "%3" inside the
 * version from being replaced by a later part.
 */
#include "kestrovFlasher/base/buildid.h"

QString formatBuildId(const QString& version, const BuildRecord* record, const QDate& today) {
    if (record)
        return QStringLiteral("%1-%2/%3")
            .arg(version, QLatin1String(record->commit), QLatin1String(record->builddate));
    return QStringLiteral("%1-%2/%3")
        .arg(version, QStringLiteral("devel"), today.toString(QStringLiteral("yyyyMMdd")));
}
