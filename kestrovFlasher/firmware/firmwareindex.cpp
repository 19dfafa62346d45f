#include "kestrovFlasher/firmware/firmwareindex.h"
#include "kestrovFlasher/base/windowtext.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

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
    const QJsonValue array = json.object().value(member);
    if (!array.isArray())
        throw IndexError(WindowText::tr("%1 has no \"%2\" array").arg(what, member));
    return array.toArray();
}

// Entries are numbered from 1 in messages.
QString memberText(const QJsonObject& element, int number, const QString& member) {
    const QJsonValue value = element.value(member);
    if (value.isUndefined())
        throw IndexError(WindowText::tr("Firmware list entry %1 has no \"%2\"").arg(number).arg(member));
    // A number or anything else where text belongs is as wrong as a missing
    // member: the document is malformed, and a guess could list a wrong build.
    if (!value.isString())
        throw IndexError(WindowText::tr("Firmware list entry %1: \"%2\" is not a text").arg(number).arg(member));
    return value.toString();
}

} // namespace

FirmwareList parseFirmwareIndex(const QByteArray& document) {
    const QJsonArray array = arrayOf(document, WindowText::tr("The firmware list"), QStringLiteral("firmware"));
    FirmwareList entries;
    entries.reserve(array.size());
    for (int i = 0; i < array.size(); ++i) {
        if (!array[i].isObject())
            throw IndexError(WindowText::tr("Firmware list entry %1 is not an object").arg(i + 1));
        const QJsonObject element = array[i].toObject();
        entries.append({memberText(element, i + 1, QStringLiteral("board")),
                        memberText(element, i + 1, QStringLiteral("version")),
                        memberText(element, i + 1, QStringLiteral("url"))});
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
        throw IndexError(QString::fromUtf8(e.what()) +
                         QStringLiteral(" (HTTP %1 %2)").arg(reply.status).arg(reply.reason));
    }
}

} // namespace

FirmwareList indexof(const QString& url, const net::HttpSettings& settings) {
    return parseReply(net::get(url, settings), parseFirmwareIndex);
}

QStringList parseSupportFileIndex(const QByteArray& document) {
    const QJsonArray array = arrayOf(document, WindowText::tr("The support file list"), QStringLiteral("files"));
    QStringList files;
    files.reserve(array.size());
    for (int i = 0; i < array.size(); ++i) {
        if (!array[i].isString())
            throw IndexError(WindowText::tr("Support file list entry %1 is not a text").arg(i + 1));
        files.append(array[i].toString());
    }
    return files;
}

QStringList supportfilesof(const QString& url, const net::HttpSettings& settings) {
    return parseReply(net::get(url, settings), parseSupportFileIndex);
}
