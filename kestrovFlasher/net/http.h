#pragma once
// HTTP and HTTPS requests for every part of the tool that talks to a web
// server: the index documents, firmware downloads, the decoder's upload.
//
// Each call makes its own QNetworkAccessManager on the calling thread and
// waits for the answer in a local event loop, so it works on a job thread and
// on the GUI thread alike. On the GUI thread the local loop takes no user
// input, so a click cannot start the same action again while the request
// waits; callers that run there still disable their control for the time.
//
// Certificates are always checked, against the system store plus the extra
// CA certificates of the settings. Every request is bounded: the server must
// answer within the connect time-out, and once it has, no pause between two
// signs of life may exceed the idle time-out. A thread whose interruption is
// requested (QThread::requestInterruption) abandons its request at once.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <stdexcept>

namespace net {

struct HttpSettings {
    QList<QSslCertificate> extraCaCertificates;
    int connectTimeoutMs = 15000;
    int idleTimeoutMs = 30000;
};

// The transfer itself failed: no connection, name resolution, TLS, a cut
// connection, a time-out. An HTTP status of any kind is not such an error.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Status line and headers of a reply, as the final answer (after redirects) gave them.
struct ReplyHead {
    int status = 0;
    QString reason;
    HeaderList headers;

    bool success() const { return status >= 200 && status < 300; }
    // The value of a header (name compared without case); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // "content-length" as a number, or -1 when absent or not a number.
    qint64 contentLength() const;
};

struct Reply : ReplyHead {
    QByteArray body;
};

// GET of the whole body. Throws NetworkError; returns any HTTP status.
Reply get(const QString& url, const HttpSettings& settings);

// Multipart form POST with one file part: field name, file name and bytes,
// the part without a content type of its own. Throws NetworkError.
Reply postFile(const QString& url, const QString& fieldName, const QString& fileName, const QByteArray& bytes,
               const HttpSettings& settings);

constexpr int CHUNK_SIZE = 4096;

// Called once the reply's head is known, before any chunk. May throw to
// abandon the transfer (the exception leaves getStreamed).
using HeadHandler = std::function<void(const ReplyHead& head)>;
// Called per chunk: chunkSize bytes each, the last one shorter. May throw.
using ChunkHandler = std::function<void(const QByteArray& chunk)>;

// GET with the body streamed in chunks, never held whole. A body shorter
// than its content-length is a NetworkError. Returns the head.
ReplyHead getStreamed(const QString& url, const HttpSettings& settings, const HeadHandler& onHead,
                      const ChunkHandler& onChunk, int chunkSize = CHUNK_SIZE);

// Called after each chunk is written: bytes so far and the content-length
// (0 when the reply gives none).
using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

// Streams a GET into the file at path. The file appears only when the whole
// body of a successful reply is written (it is written under a temporary
// name and renamed); otherwise no file is left and the call throws: a
// NetworkError for the transfer, a std::runtime_error naming the HTTP status
// for an unsuccessful reply, or the file system's error.
void downloadToFile(const QString& url, const QString& path, const HttpSettings& settings,
                    const DownloadProgress& onProgress = {});

} // namespace net
