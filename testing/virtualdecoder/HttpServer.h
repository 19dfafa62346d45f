#pragma once
// The decoder's web server as the flasher uses it, plain HTTP:
//
//   POST /upload                          multipart form data; each file part is
//                                         stored under its file name
//   GET  /set?id=sys&key=log&value=bcast  switches logging to network broadcast
//   GET  /                                the start page
//
// It is strict where a real decoder's small server would break: the request
// needs a content-length, the multipart body must be framed exactly (first
// boundary, CRLF after every boundary, parts with a form-data disposition,
// the closing boundary and nothing but a line end after it), and file names
// may not hold a path. Malformed uploads are answered 400 and stored nowhere,
// but recorded, so tests see what went wrong. Switches answer every request
// with an error status, drop the connection without answer, or stay silent.
//
// The server lives on the thread that made it; clients on the same thread
// must wait in an event loop (the flasher's HTTP helpers do).
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace virtualdecoder {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct FilePart {
    HeaderList headers;  // as sent, in order
    QByteArray name;     // form field name
    QByteArray fileName; // empty when the part names none
    QByteArray content;
};

struct Request {
    QByteArray method;
    QByteArray target; // path and query as sent
    HeaderList headers;
    QByteArray body;
    int status = 0;        // what the server answered (0: nothing)
    QList<FilePart> parts; // POST /upload: the parts it could read
    QString refusal;       // why an upload was refused ("" when taken)
};

struct HttpFaults {
    int errorStatus = 0;         // answer every request with this status ...
    QByteArray errorText;        // ... and this body (its reason phrase when empty)
    bool dropConnection = false; // close without an answer once a request is read
    bool silent = false;         // read requests, never answer
};

class DecoderHttpServer : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 MAX_BODY = 16 << 20;

    explicit DecoderHttpServer(QString instance = QStringLiteral("qd-dcc-4711"), QObject* parent = nullptr);
    ~DecoderHttpServer() override;

    // Listens on one more address; false with a reason.
    bool listen(const QHostAddress& address, quint16 port = 80, QString* error = nullptr);
    quint16 port() const;

    void setFaults(const HttpFaults& faults) { faults_ = faults; }
    const HttpFaults& faults() const { return faults_; }

    // What it keeps: stored files by name, every request, the logging switch.
    const QMap<QString, QByteArray>& files() const { return files_; }
    const QList<Request>& requests() const { return requests_; }
    bool loggingEnabled() const { return logging_; }
    void clear();

    // The start page's HTML.
    QByteArray startPage() const;

signals:
    void requestHandled(int status);
    void loggingSwitched(bool on);

private:
    void accept(QTcpServer* server);
    void readFrom(QTcpSocket* socket);
    void handle(QTcpSocket* socket, Request request);
    int route(Request& request, QByteArray& body, QByteArray& contentType);
    int takeUpload(Request& request);

    QString instance_;
    QList<QTcpServer*> servers_;
    HttpFaults faults_;
    QMap<QString, QByteArray> files_;
    QList<Request> requests_;
    bool logging_ = false;
    QMap<QTcpSocket*, QByteArray> buffers_;
};

// Parses a multipart/form-data body with the given boundary; on a framing
// error returns false and says why.
bool parseMultipart(const QByteArray& body, const QByteArray& boundary, QList<FilePart>& parts, QString& why);

} // namespace virtualdecoder
