#include "kestrovFlasher/firmware/firmwaresource.h"

#include <QFileInfo>

#include "kestrovFlasher/base/consts.h"

std::optional<QString> resolveFirmwareSource(const QString& text, const QString& entryText,
                                             const QVariant& entrySource) {
    // The entry as listed: its source is taken as it is, checked by whoever opens it.
    if (entrySource.isValid() && text == entryText)
        return entrySource.toString();
    // Anything else counts as typed text.
    if (isDownloadSource(text))
        return text;
    if (!text.isEmpty() && QFileInfo::exists(text))
        return text;
    return std::nullopt;
}

bool isDownloadSource(const QString& source) {
    return source.startsWith(consts::ALLOWED_PROTO, Qt::CaseSensitive);
}
