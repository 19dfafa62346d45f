#pragma once
// The per-run download cache: one file per address, named by the SHA-256 of
// the address text, in a directory that lives for one run.
#include <QString>

#include "kestrovFlasher/base/QuickThread.h"
#include "kestrovFlasher/net/http.h"

// The cache file's name for an address: 64 lower-case hex digits of the
// SHA-256 of its UTF-8 bytes, used character for character.
QString cacheFileName(const QString& binary_uri);

// The local path of the cached copy of binary_uri, downloaded first when the
// cache has none: reports ("Downloading...", 0), then one report per chunk
// when the length is known. A hit makes no request and no report. Only a
// complete, successful download becomes a cache file; anything else throws
// with what happened and leaves none.
QString cache_download(const QString& cacheDir, const net::HttpSettings& settings,
                       const ProgressChannel& progress, const QString& binary_uri);
