/*
 * Turns the two JSON index documents into plain lists, from bytes at hand or straight from an
 * address. Both parsers run the same steps: arrayOf finds the named array, takenCount settles how
 * many elements are looked at, each of those is checked for its form, and withinBound decides
 * whether it stays. Wrong form throws IndexError and ends the whole parse, while excess size costs
 * the entry and a log line. The fetching functions hand the reply to parseReply, which lets the
 * parser judge the body and brings in the HTTP status when that fails.
 */
#include "kestrovFlasher/firmware/firmwareindex.h"
#include "kestrovFlasher/base/windowtext.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcIndex, "kestrovFlasher.index")

namespace {

// The array member of the document's top-level object.
QJsonArray arrayOf(const QByteArray& document, const QString& what, const QString& member) {
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw IndexError(WindowText::tr("%1 is not valid JSON: %2 (at byte %3)")
                             .arg(what, parseError.errorString())
                             .arg(parseError.offset));
    if (!json.isObject())
        throw IndexError(WindowText::tr("%1 is not a JSON object").arg(what));
    // An absent member comes back as an undefined value, which is no array either, so a missing
    // and a mistyped member end in the same message.
    const QJsonValue array = json.object().value(member);
    if (!array.isArray())
        throw IndexError(WindowText::tr("%1 has no \"%2\" array").arg(what, member));
    return array.toArray();
}

// Entries are numbered from 1 in messages.
QString memberText(const QJsonObject& element, int number, const QString& member) {
    const QJsonValue value = element.value(member);
    // Undefined means the key is absent. A JSON null is a value, so {"board": null} passes here
    // and is refused below as not a text.
    if (value.isUndefined())
        throw IndexError(WindowText::tr("Firmware list entry %1 has no \"%2\"").arg(number).arg(member));
    // A number or anything else where text belongs is as wrong as a missing
    // member: the document is malformed, and a guess could list a wrong build.
    if (!value.isString())
        throw IndexError(
            WindowText::tr("Firmware list entry %1: \"%2\" is not a text").arg(number).arg(member));
    return value.toString();
}

// How many of the array's elements are taken; logs when some are not.
int takenCount(const QJsonArray& array, const QString& what) {
    // Elements past the limit are not even checked: of 1001 entries the last is dropped whatever
    // its form, while exactly 1000 pass without a log line.
    if (array.size() <= INDEX_MAX_ENTRIES)
        return array.size();
    qCWarning(lcIndex).noquote() << what << "has" << array.size() << "entries; only the first"
                                 << INDEX_MAX_ENTRIES << "are taken";
    return INDEX_MAX_ENTRIES;
}

bool withinBound(const QString& text, int bound, const QString& what, int number) {
    if (text.size() <= bound)
        return true;
    qCWarning(lcIndex).noquote() << what << "entry" << number << "is left out: a text of" << text.size()
                                 << "characters, more than" << bound;
    return false;
}

} // namespace

FirmwareList parseFirmwareIndex(const QByteArray& document) {
    const QJsonArray array =
        arrayOf(document, WindowText::tr("The firmware list"), QStringLiteral("firmware"));
    const QString what = QStringLiteral("The firmware list");
    const int count = takenCount(array, what);
    FirmwareList entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (!array[i].isObject())
            throw IndexError(WindowText::tr("Firmware list entry %1 is not an object").arg(i + 1));
        const QJsonObject element = array[i].toObject();
        // Braced initialisers are evaluated left to right, so an entry with several bad members is
        // reported for the first of board, version and url.
        FirmwareEntry entry{memberText(element, i + 1, QStringLiteral("board")),
                            memberText(element, i + 1, QStringLiteral("version")),
                            memberText(element, i + 1, QStringLiteral("url"))};
        // The chain stops at the first text that is too long, so an entry is logged at most once.
        if (withinBound(entry.board, INDEX_MAX_NAME_LENGTH, what, i + 1) &&
            withinBound(entry.version, INDEX_MAX_NAME_LENGTH, what, i + 1) &&
            withinBound(entry.url, INDEX_MAX_URL_LENGTH, what, i + 1))
            entries.append(entry);
    }
    return entries;
}

namespace {

// Parses the reply; a failed parse of an unsuccessful reply also names its status.
template <class Parse> auto parseReply(const net::Reply& reply, Parse parse) {
    try {
        return parse(reply.body);
    } catch (const IndexError& e) {
        if (reply.success())
            throw;
        // An HTML page sent with status 404, for instance, is reported as invalid JSON with "
        // (HTTP 404 Not Found)" after it.
        throw IndexError(QString::fromUtf8(e.what()) +
                         QStringLiteral(" (HTTP %1 %2)").arg(reply.status).arg(reply.reason));
    }
}

} // namespace

FirmwareList indexof(const QString& url, const net::HttpSettings& settings) {
    // The request runs before parseReply is entered, so a network error does not pass through its
    // catch block.
    return parseReply(net::get(url, settings), parseFirmwareIndex);
}

QStringList parseSupportFileIndex(const QByteArray& document) {
    const QJsonArray array =
        arrayOf(document, WindowText::tr("The support file list"), QStringLiteral("files"));
    const QString what = QStringLiteral("The support file list");
    const int count = takenCount(array, what);
    QStringList files;
    files.reserve(count);
    for (int i = 0; i < count; ++i) {
        // toString() on a non-string yields an empty text, which would pass the length bound and
        // be listed as an address, so the type is checked first.
        if (!array[i].isString())
            throw IndexError(WindowText::tr("Support file list entry %1 is not a text").arg(i + 1));
        const QString url = array[i].toString();
        if (withinBound(url, INDEX_MAX_URL_LENGTH, what, i + 1))
            files.append(url);
    }
    return files;
}

QStringList supportfilesof(const QString& url, const net::HttpSettings& settings) {
    return parseReply(net::get(url, settings), parseSupportFileIndex);
}
