#pragma once
// The build record, generated at build time.
struct BuildRecord {
    const char* commit;    // seven lower-case hex digits
    const char* builddate; // YYYYMMDD
};

// nullptr when the build carries no record (built outside a git checkout).
const BuildRecord* buildRecord();

#include <QDate>
#include <QString>

// "{version}-{commit}/{builddate}"; without a record the commit is "devel" and
// the date is today's.
QString formatBuildId(const QString& version, const BuildRecord* record, const QDate& today);
