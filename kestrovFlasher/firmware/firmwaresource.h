#pragma once
// The rule that turns the version box into one firmware source: an address
// beginning with "https://" (downloaded through the cache) or a local path.
#include <QString>
#include <QVariant>
#include <optional>

// text: what the box's edit field shows. entryText and entrySource: the
// current entry's text and its source (an invalid QVariant when there is no
// current entry, or the entry has no source, as one typed and confirmed with
// Return). Nothing when the text is neither an entry, an address nor an
// existing file-system entry.
std::optional<QString> resolveFirmwareSource(const QString& text, const QString& entryText,
                                             const QVariant& entrySource);

// Whether a firmware source is an address to download (through the cache)
// rather than a local path: it begins with "https://".
bool isDownloadSource(const QString& source);
