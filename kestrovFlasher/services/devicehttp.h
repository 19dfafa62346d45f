#pragma once
// The decoder's HTTP interface as the tool uses it: plain HTTP on the
// decoder's address and the default port.
//
//   POST /upload                         multipart form data, one file part
//   GET  /set?id=sys&key=log&value=bcast logging to network broadcast
//   the address alone                    the start page (desktop browser)
//
// The address is the text of a device row: IPv4 dotted, or IPv6 (possibly
// with a scope id such as "fe80::1%eth0"), which goes into the address
// bracketed, with the scope id as "%25eth0".
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "kestrovFlasher/base/channels.h"
#include "kestrovFlasher/net/http.h"

namespace services {

inline const QString UPLOAD_PATH = QStringLiteral("/upload");
inline const QString LOGGING_PATH = QStringLiteral("/set?id=sys&key=log&value=bcast");
inline const QString CONFIG_FIELD = QStringLiteral("datei");

// Requests that run on the GUI thread wait at most this long: the window
// must not hang on a decoder that went away.
constexpr int GUI_CONNECT_TIMEOUT_MS = 5000;
constexpr int GUI_IDLE_TIMEOUT_MS = 10000;
net::HttpSettings guiThreadSettings(net::HttpSettings settings);

// "http://" + the host form of the address + pathAndQuery. Throws
// net::NetworkError when the address is no host.
QString deviceUrl(const QString& address, const QString& pathAndQuery = QString());
// The start page: the address alone.
QUrl startPageUrl(const QString& address);

// POST one file part (field name, file name, bytes; no content type of its own).
net::Reply uploadFile(const QString& address, const QString& fieldName, const QString& fileName,
                      const QByteArray& content, const net::HttpSettings& settings);
// GET /set?id=sys&key=log&value=bcast.
net::Reply enableLogging(const QString& address, const net::HttpSettings& settings);

// The network support-file batch: each file is downloaded and posted under
// its name as field and file name. The decoder's reply is not examined (it
// is known to answer variously); a transfer that fails ends the batch.
void uploadFilesRemote(const ProgressChannel& progress, const QString& address, const QStringList& files,
                       const net::HttpSettings& settings);

// "Unreachable" texts for the status bar, naming the address.
QString unreachableText(const QString& address, const QString& why);

} // namespace services
