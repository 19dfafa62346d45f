/*
 * Serves a small HTTP interface that stores uploaded files, switches logging and records the
 * requests it handles. Bytes collect in one buffer per socket until a head and its stated body are
 * complete; then the request is given to the handler, which applies the configured faults before
 * any routing. Uploads go through the multipart parser and are stored after their file names are
 * checked. A request is recorded before its signal is emitted, so a slot finds it in the list. A
 * connection carries one request and is closed after the answer.
 */
#include "HttpServer.h"

#include <QTcpSocket>
#include <QUrlQuery>

namespace virtualdecoder {

namespace {

// Limit for what may collect while the blank line that ends the head has not arrived.
constexpr int MAX_HEAD = 16 * 1024;

// The first header of that name wins, in any letter case. Missing and empty headers look the same
// here; hasHeader tells them apart.
QByteArray header(const HeaderList& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.toLower() == name.toLower())
            return h.second;
    return {};
}

bool hasHeader(const HeaderList& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.toLower() == name.toLower())
            return true;
    return false;
}

// "Name: value" lines up to the blank line; false on a malformed line.
bool parseHeaderLines(const QByteArray& block, HeaderList& headers) {
    for (const QByteArray& line : block.split('\n')) {
        if (line.isEmpty())
            continue;
        // Splitting at LF leaves the CR on each line, so a bare LF as line end is refused. The
        // block must therefore include the CRLF of its last header; the empty piece behind it is
        // skipped above.
        if (!line.endsWith('\r'))
            return false;
        const QByteArray text = line.left(line.size() - 1);
        const int colon = text.indexOf(':');
        // Refuses a line without a colon and one with an empty name.
        if (colon <= 0)
            return false;
        headers.append({text.left(colon), text.mid(colon + 1).trimmed()});
    }
    return true;
}

// The value of a parameter (name=value or name="value") of a header value.
bool parameter(const QByteArray& value, const QByteArray& name, QByteArray& out) {
    const QList<QByteArray> pieces = value.split(';');
    // Piece 0 is the value itself, so the search starts at 1: from form-data; name="file" the
    // parameter name gives file. The wanted name must be passed in lower case, as it is compared
    // with a lower-cased piece. `out` is left untouched when the result is false.
    for (int i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = pieces[i].trimmed();
        const int eq = piece.indexOf('=');
        if (eq <= 0 || piece.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray v = piece.mid(eq + 1).trimmed();
        if (v.startsWith('"')) {
            if (v.size() < 2 || !v.endsWith('"'))
                return false;
            v = v.mid(1, v.size() - 2);
        }
        out = v;
        return true;
    }
    return false;
}

const char* reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

// Walks from boundary to boundary and appends each part once it is complete. When a later part
// fails, the earlier ones stay in `parts`, so the result is usable for storing only if this
// returns true.
bool parseMultipart(const QByteArray& body, const QByteArray& boundary, QList<FilePart>& parts,
                    QString& why) {
    const QByteArray delimiter = "--" + boundary;
    if (!body.startsWith(delimiter + "\r\n")) {
        why = QStringLiteral("the body does not begin with the boundary");
        return false;
    }
    int pos = delimiter.size() + 2;
    for (;;) {
        const int headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0) {
            why = QStringLiteral("a part has no end of its headers");
            return false;
        }
        FilePart part;
        // The extra 2 bytes keep the CRLF of the last header line, which parseHeaderLines needs to
        // see.
        if (!parseHeaderLines(body.mid(pos, headEnd + 2 - pos), part.headers)) {
            why = QStringLiteral("a part header is malformed");
            return false;
        }
        // The CRLF before a boundary belongs to the boundary and not to the content: with boundary
        // B, "abc\r\n--B" holds the three bytes abc. Line ends inside the content are kept as they
        // are.
        const int next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0) {
            why = QStringLiteral("a part is not closed by the boundary");
            return false;
        }
        part.content = body.mid(headEnd + 4, next - headEnd - 4);
        const QByteArray disposition = header(part.headers, "Content-Disposition");
        if (!disposition.trimmed().toLower().startsWith("form-data") ||
            !parameter(disposition, "name", part.name)) {
            why = QStringLiteral("a part has no form-data disposition with a name");
            return false;
        }
        // The result is ignored on purpose of the format: a form field without a file name is
        // valid here and leaves fileName empty. takeUpload is stricter and refuses it.
        parameter(disposition, "filename", part.fileName);
        parts.append(part);
        // Moves past the CRLF and the delimiter. The next two bytes decide: "--" closes the body,
        // CRLF starts another part.
        pos = next + 2 + delimiter.size();
        if (body.mid(pos, 2) == "--") {
            const QByteArray rest = body.mid(pos + 2);
            if (!rest.isEmpty() && rest != "\r\n") {
                why = QStringLiteral("bytes follow the closing boundary");
                return false;
            }
            return true;
        }
        if (body.mid(pos, 2) != "\r\n") {
            why = QStringLiteral("a boundary is not followed by a line end");
            return false;
        }
        pos += 2;
    }
}

DecoderHttpServer::DecoderHttpServer(QString instance, QObject* parent)
    : QObject(parent), instance_(std::move(instance)) {}

DecoderHttpServer::~DecoderHttpServer() = default;

// Can be called repeatedly, with one QTcpServer per address. A server that fails to listen is
// deleted at once and never enters servers_. The lambda carries the server along so that accept
// knows whose queue to empty.
bool DecoderHttpServer::listen(const QHostAddress& address, quint16 port, QString* error) {
    auto* server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        if (error)
            *error = server->errorString();
        delete server;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
    servers_.append(server);
    return true;
}

quint16 DecoderHttpServer::port() const {
    // The port of the first address added, or 0 before a successful listen. After listening on
    // port 0 this is the port the system chose.
    return servers_.isEmpty() ? 0 : servers_.first()->serverPort();
}

// Forgets files, requests and the logging switch, but keeps listening and leaves the faults as
// set. loggingSwitched is not emitted.
void DecoderHttpServer::clear() {
    files_.clear();
    requests_.clear();
    logging_ = false;
}

QByteArray DecoderHttpServer::startPage() const {
    return "<!DOCTYPE html>\n<html><head><title>" + instance_.toUtf8() +
           "</title><link rel=\"stylesheet\" href=\"css.css\"></head>\n<body><h1>Kestrov DCC decoder " +
           instance_.toUtf8() + "</h1></body></html>\n";
}

void DecoderHttpServer::accept(QTcpServer* server) {
    // Several connections may be waiting behind one signal, so the queue is emptied.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        // The entry also marks the socket as live: readFrom ignores sockets that have none.
        buffers_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            // The socket is still emitting its signal here, so it may not be deleted directly.
            socket->deleteLater();
        });
    }
}

// Runs whenever bytes arrive and parses the head again from the start of the buffer until the
// request is complete, so no parser state is kept between calls.
void DecoderHttpServer::readFrom(QTcpSocket* socket) {
    if (!buffers_.contains(socket))
        return;
    // A reference into buffers_. Aborting the socket removes the entry through the disconnected
    // handler, so the buffer must not be touched after abort or handle.
    QByteArray& buffer = buffers_[socket];
    buffer.append(socket->readAll());
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > MAX_HEAD)
            socket->abort();
        return;
    }
    Request request;
    const int lineEnd = buffer.indexOf("\r\n");
    // Exactly two spaces are accepted: method, target and version.
    const QList<QByteArray> requestLine = buffer.left(lineEnd).split(' ');
    bool ok = requestLine.size() == 3 && requestLine[2].startsWith("HTTP/1.") &&
              parseHeaderLines(buffer.mid(lineEnd + 2, headEnd + 2 - lineEnd - 2), request.headers);
    if (ok) {
        request.method = requestLine[0];
        request.target = requestLine[1];
    }
    qint64 length = 0;
    if (ok && hasHeader(request.headers, "Content-Length")) {
        // toLongLong clears ok when the text is not a number, and the next line refuses a negative
        // one, so -1 stays free to mean a missing length.
        length = header(request.headers, "Content-Length").toLongLong(&ok);
        ok = ok && length >= 0;
    } else if (ok && request.method == "POST") {
        // Other methods without a length are taken as having no body and keep 0.
        length = -1; // no length: refused below
    }
    // Decided from the stated length, before waiting for the body, so an oversized upload is not
    // collected first. The limit itself, 16 << 20 = 16777216 bytes, is still accepted.
    if (ok && length > MAX_BODY) {
        buffer.clear();
        request.status = 413;
        handle(socket, request);
        return;
    }
    // The body starts 4 bytes after headEnd. With headEnd 100 and length 50 the buffer must reach
    // 154 bytes; until then it is kept and the next readyRead tries again.
    if (ok && length > 0 && buffer.size() - (headEnd + 4) < length)
        return; // the body is still coming
    if (ok && length > 0)
        request.body = buffer.mid(headEnd + 4, static_cast<int>(length));
    buffer.clear();
    // A malformed request is tested first because its length means nothing. A status left at 0
    // tells handle that the request is well formed and may be routed.
    if (!ok)
        request.status = 400;
    else if (length < 0)
        request.status = 411;
    handle(socket, request);
}

// The order sets the priority: silence or a dropped connection, then a forced error status, then a
// status readFrom has already chosen, then routing. Under a fault nothing is routed, so an upload
// is recorded but neither parsed nor stored.
void DecoderHttpServer::handle(QTcpSocket* socket, Request request) {
    QByteArray body;
    QByteArray contentType = "text/plain";
    if (faults_.silent || faults_.dropConnection) {
        request.status = 0;
        // Recorded with status 0 although the client gets no answer. When merely silent, the
        // socket stays open and the client has to time out by itself.
        requests_.append(request);
        if (faults_.dropConnection)
            socket->abort();
        emit requestHandled(0);
        return;
    }
    if (faults_.errorStatus) {
        request.status = faults_.errorStatus;
        body = faults_.errorText.isEmpty() ? QByteArray(reasonOf(request.status)) : faults_.errorText;
    } else if (request.status) {
        body = reasonOf(request.status);
    } else {
        request.status = route(request, body, contentType);
    }
    // A configured error text is used twice, as the body and as the reason phrase in the status
    // line.
    const QByteArray reason = faults_.errorStatus && !faults_.errorText.isEmpty()
                                  ? faults_.errorText
                                  : QByteArray(reasonOf(request.status));
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(request.status) + ' ' + reason + "\r\n";
    answer += "Content-Type: " + contentType + "\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    answer += body;
    socket->write(answer);
    // Qt sends the bytes still waiting to be written before it closes, so the answer is not cut
    // off; abort would discard them.
    socket->disconnectFromHost();
    // Copied out because the request is moved into the list before the signal is emitted.
    const int status = request.status;
    requests_.append(std::move(request));
    emit requestHandled(status);
}

// Returns the status and fills in the body; contentType changes just for the start page. Paths are
// compared without the query, so "/upload?x=1" is still an upload.
int DecoderHttpServer::route(Request& request, QByteArray& body, QByteArray& contentType) {
    const QByteArray path = request.target.left(
        request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
    if (path == "/upload") {
        if (request.method != "POST") {
            body = "POST a file";
            return 405;
        }
        const int status = takeUpload(request);
        body = status == 200 ? QByteArray("OK") : request.refusal.toUtf8();
        return status;
    }
    if (path == "/set") {
        if (request.method != "GET") {
            body = "GET only";
            return 405;
        }
        // Skips the path and the question mark. Without a query this starts past the end and gives
        // an empty text, which finds no setting and ends in 400.
        const QUrlQuery query(QString::fromUtf8(request.target.mid(path.size() + 1)));
        if (query.queryItemValue(QStringLiteral("id")) == QLatin1String("sys") &&
            query.queryItemValue(QStringLiteral("key")) == QLatin1String("log")) {
            const QString value = query.queryItemValue(QStringLiteral("value"));
            if (value == QLatin1String("bcast") || value == QLatin1String("serial")) {
                const bool on = value == QLatin1String("bcast");
                // Repeating the current setting is still answered with 200, but the signal is
                // emitted on a real change alone.
                if (on != logging_) {
                    logging_ = on;
                    emit loggingSwitched(on);
                }
                body = "OK";
                return 200;
            }
        }
        body = "unknown setting";
        return 400;
    }
    // Another method on "/" falls through to 404, unlike the two paths above, which answer 405.
    if (path == "/" && request.method == "GET") {
        contentType = "text/html; charset=utf-8";
        body = startPage();
        return 200;
    }
    body = "Not found";
    return 404;
}

// Returns 200 or 400 and leaves the reason for a 400 in request.refusal, which route sends as the
// body. Parts read before a framing error remain in request.parts for the record.
int DecoderHttpServer::takeUpload(Request& request) {
    const QByteArray type = header(request.headers, "Content-Type");
    QByteArray boundary;
    if (!type.trimmed().toLower().startsWith("multipart/form-data") ||
        !parameter(type, "boundary", boundary) || boundary.isEmpty()) {
        request.refusal = QStringLiteral("not multipart/form-data with a boundary");
        return 400;
    }
    QString why;
    if (!parseMultipart(request.body, boundary, request.parts, why)) {
        request.refusal = why;
        return 400;
    }
    // Like the decoder's file system: a file name, no path, no empty name.
    for (const FilePart& part : request.parts) {
        if (part.fileName.isEmpty() || part.fileName.contains('/') || part.fileName.contains('\\') ||
            part.fileName == "." || part.fileName == "..") {
            request.refusal = QStringLiteral("a part has no plain file name");
            return 400;
        }
    }
    // A second loop, so that one bad name keeps the whole upload out: with a good first part and a
    // bad second, nothing is stored. A name that exists already is replaced, and of two parts with
    // the same name the later one stays.
    for (const FilePart& part : request.parts)
        files_.insert(QString::fromUtf8(part.fileName), part.content);
    return 200;
}

} // namespace virtualdecoder
