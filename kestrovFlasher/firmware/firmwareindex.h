#pragma once
// The two index documents of the release repository.
//
// Firmware index: {"firmware": [{"board": .., "version": .., "url": ..}, ...]}
// Support-file index: {"files": ["https://...", ...]}
// Other members are ignored. A document that does not have this form is
// refused as a whole: the tool then shows why, and lists nothing from it.
//
// The documents come from the network, so what is taken from them is
// bounded, far above what a real index holds (a few dozen entries of short
// texts): only the first INDEX_MAX_ENTRIES entries are taken, and an entry
// with a longer text than its bound is left out (cut short, an address would
// name another file). Both are logged. Without the bounds one entry with a
// text of megabytes froze the version list for many seconds.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "kestrovFlasher/net/http.h"

struct FirmwareEntry {
    QString board;
    QString version;
    QString url;

    // What the version box shows: board, " (", version, ")".
    QString text() const { return board + QStringLiteral(" (") + version + QStringLiteral(")"); }
    bool operator==(const FirmwareEntry& other) const {
        return board == other.board && version == other.version && url == other.url;
    }
};
Q_DECLARE_METATYPE(FirmwareEntry)

using FirmwareList = QList<FirmwareEntry>;

inline constexpr int INDEX_MAX_ENTRIES = 1000;
// Characters of a board or version text, and of an address.
inline constexpr int INDEX_MAX_NAME_LENGTH = 200;
inline constexpr int INDEX_MAX_URL_LENGTH = 2048;

class IndexError : public std::runtime_error {
public:
    explicit IndexError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Parses a firmware index document; throws IndexError.
FirmwareList parseFirmwareIndex(const QByteArray& document);
// Fetches and parses the firmware index at url. The reply's status is not
// looked at: an error page fails as a document. Throws net::NetworkError or
// IndexError.
FirmwareList indexof(const QString& url, const net::HttpSettings& settings);

// Parses a support-file index document; throws IndexError.
QStringList parseSupportFileIndex(const QByteArray& document);
// Fetches and parses the support-file index at url, like indexof.
QStringList supportfilesof(const QString& url, const net::HttpSettings& settings);
