#include "kestrovFlasher/firmwaresource.h"

#include <QFileInfo>

#include "kestrovFlasher/consts.h"

std::optional<QString> resolveFirmwareSource(const QString& text, const QString& entryText,
                                             const QVariant& entrySource) {
    // The entry as listed: its source is taken as it is, checked by whoever opens it.
    if (entrySource.isValid() && text == entryText)
        return entrySource.toString();
    // Anything else counts as typed text.
    if (text.startsWith(consts::ALLOWED_PROTO, Qt::CaseSensitive))
        return text;
    if (!text.isEmpty() && QFileInfo::exists(text))
        return text;
    return std::nullopt;
}
