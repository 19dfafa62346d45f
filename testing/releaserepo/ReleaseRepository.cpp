/*
 * Answers HTTPS requests on the loopback address from a table of paths and logs each complete
 * request. The State, guarded by its mutex, is shared between the caller, who fills the table and
 * reads the log, and the Server with its Connections on the repository's own thread. Each accepted
 * socket gets a Connection that gathers one request, logs it, looks up the path and sends the
 * answer in pieces. Content may change while the server runs, but the indexes hold absolute URLs,
 * so start() must succeed before they are built.
 */
#include "ReleaseRepository.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>

#include "TestCertificates.h"

namespace releaserepo {

struct ReleaseRepository::State {
    // std::mutex so the thread checker sees the hand-over (a QMutex hands over inside Qt).
    mutable std::mutex mutex;
    // Keyed by the path without its query, which answer() strips before the lookup.
    QMap<QString, Resource> resources;
    QList<Request> requests;
    bool untrusted = false;
    // Stays empty until start() has succeeded, since the port is not known earlier.
    QString baseUrl;

    // Returns a copy, so the answer can be sent without the lock while another thread replaces or
    // removes the entry.
    Resource lookup(const QString& path) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = resources.find(path);
        if (found != resources.end())
            return *found;
        Resource missing;
        missing.status = 404;
        missing.contentType = "text/html";
        missing.body = "<html><body><h1>404 Not Found</h1></body></html>";
        return missing;
    }
};

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// One client connection: reads one request, answers it, closes.
class Connection : public QObject {
public:
    // The socket is the parent, so deleting the socket also deletes this object. That is why the
    // handlers below only ever delete the socket.
    Connection(QSslSocket* socket, std::shared_ptr<ReleaseRepository::State> state)
        : QObject(socket), socket_(socket), state_(std::move(state)) {
        connect(socket_, &QSslSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket_, &QSslSocket::disconnected, socket_, &QObject::deleteLater);
        connect(socket_, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket_,
                [](const QList<QSslError>&) {});
        // An error can leave the socket unconnected without a disconnected signal, for instance
        // when no connection was up yet. A repeated deleteLater does no harm.
        connect(socket_, &QAbstractSocket::errorOccurred, socket_, [this](QAbstractSocket::SocketError) {
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                socket_->deleteLater();
        });
    }

private:
    // Runs for each chunk that arrives and parses the buffer from its start again until the head
    // and the whole body are there. Nothing is logged or answered before that.
    void onReadyRead() {
        // Only one request is served per connection; later bytes are read and dropped so that they
        // do not pile up.
        if (answered_)
            return (void)socket_->readAll();
        buffer_.append(socket_->readAll());
        const int headEnd = buffer_.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            // A head that has not ended after 64 KiB drops the connection without an answer.
            if (buffer_.size() > 64 * 1024)
                socket_->abort();
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer_.left(headEnd).split('\n');
        // trimmed() removes the carriage return that splitting at the newline leaves behind.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            socket_->abort();
            return;
        }
        request.method = requestLine[0];
        request.path = QString::fromUtf8(requestLine[1]);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // Lines without a colon or without a name are skipped. Names are lowered so that the
            // content-length lookup below works however the client spells it; a repeated header
            // keeps its last value.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // A missing or unreadable length counts as 0, so the request then ends with its head.
        const qint64 bodyLength = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With headEnd 100 and a length of 20, the request
        // is complete at 124 buffered bytes.
        if (buffer_.size() - headEnd - 4 < bodyLength)
            return; // wait for the rest of the body
        request.body = buffer_.mid(headEnd + 4, static_cast<int>(bodyLength));
        answered_ = true;
        {
            // Logged before the answer goes out, so a client that has its reply finds the request
            // already in requests().
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->requests.append(request);
        }
        answer(request);
    }

    void answer(const Request& request) {
        const QString path = request.path.section(QLatin1Char('?'), 0, 0);
        Resource resource = state_->lookup(path);
        // Replaces whatever the lookup found, so HEAD, for example, gets a 405 with an empty body
        // even for a known path.
        if (request.method != "GET" && request.method != "POST") {
            resource = Resource();
            resource.status = 405;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(resource.status) + ' ' +
                          reasonPhrase(resource.status) + "\r\nContent-Type: " + resource.contentType +
                          "\r\nConnection: close\r\n";
        // Always the full body size, even when the answer is cut or stalls, so the client can tell
        // that bytes are missing. Without the header, only the close marks the end.
        if (resource.sendContentLength)
            head += "Content-Length: " + QByteArray::number(resource.body.size()) + "\r\n";
        if (!resource.location.isEmpty())
            head += "Location: " + resource.location + "\r\n";
        head += "\r\n";
        socket_->write(head);
        // The body goes out in pieces as the socket drains, so a large file
        // is not copied into the socket's buffers whole.
        body_ = resource.body;
        const qint64 size = body_.size();
        // A stall wins over a cut, and both are capped at the body size. For a 1000-byte body,
        // cutAfter 300 sends 300 bytes and closes; stallAfter 5000 sends all 1000 and stays open.
        end_ = resource.stallAfter >= 0 ? std::min(resource.stallAfter, size)
               : resource.cutAfter >= 0 ? std::min(resource.cutAfter, size)
                                        : size;
        closeAtEnd_ = resource.stallAfter < 0;
        // Each time encrypted bytes leave the socket, sendMore() tops it up again; the direct call
        // below sends the first pieces.
        connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this] { sendMore(); });
        sendMore();
    }

    void sendMore() {
        constexpr qint64 PIECE = 64 * 1024;
        // Counts both plain bytes waiting for encryption and encrypted bytes waiting for the
        // network. Pieces are added while fewer than 256 KiB wait. A 300 KiB body goes out as four
        // pieces of 64 KiB and one of 44 KiB.
        while (offset_ < end_ && socket_->bytesToWrite() + socket_->encryptedBytesToWrite() < 4 * PIECE) {
            const qint64 n = std::min(PIECE, end_ - offset_);
            socket_->write(body_.constData() + offset_, n);
            offset_ += n;
        }
        // This can be reached again while the last bytes drain, so closing_ lets the disconnect
        // happen once. disconnectFromHost() still sends what is waiting before it closes.
        if (offset_ >= end_ && closeAtEnd_ && !closing_) {
            closing_ = true; // a stalled answer keeps the connection open, silent
            socket_->disconnectFromHost();
        }
    }

    QSslSocket* socket_;
    std::shared_ptr<ReleaseRepository::State> state_;
    QByteArray buffer_;
    bool answered_ = false;
    QByteArray body_;
    qint64 offset_ = 0;
    qint64 end_ = 0;
    bool closeAtEnd_ = true;
    bool closing_ = false;
};

} // namespace

class ReleaseRepository::Server : public QTcpServer {
public:
    explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

protected:
    // Called on the server's thread for each new client. The socket is a child of the server, so
    // connections still open go away with it.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        bool untrusted = false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // Read once per connection: a later setUntrusted() does not affect connections already
            // accepted.
            untrusted = state_->untrusted;
        }
        const TestCertificates& certificates = TestCertificates::get();
        const ServerIdentity& identity = untrusted ? certificates.untrusted : certificates.trusted;
        socket->setLocalCertificate(identity.certificate);
        socket->setPrivateKey(identity.key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
        // Created before the handshake starts, so its handlers are in place for whatever the
        // handshake brings. The socket owns it.
        new Connection(socket, state_);
        socket->startServerEncryption();
    }

private:
    std::shared_ptr<State> state_;
};

ReleaseRepository::ReleaseRepository() : state_(std::make_shared<State>()) {
    // Makes the certificates now, so that a failure throws from this constructor and not later on
    // the server's thread.
    TestCertificates::get();
    thread_.setObjectName(QStringLiteral("releaserepo"));
}

ReleaseRepository::~ReleaseRepository() {
    // Leaving the event loop emits finished, which deletes the server on its own thread. The wait
    // is needed because a QThread must not be destroyed while it runs. If start() was never
    // called, both calls return at once.
    thread_.quit();
    thread_.wait();
}

// Works once per object: server_ stays set even when listening fails, so a further call returns
// false.
bool ReleaseRepository::start(quint16 port) {
    if (server_)
        return false;
    server_ = new Server(state_);
    server_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, server_, &QObject::deleteLater);
    // Listening starts on the server's thread as it starts, and the answer
    // comes back through a promise: both hand-overs are ones the thread
    // checker sees, where a blocking queued call goes through Qt's queue and
    // semaphore.
    std::promise<bool> listened;
    // The direct connection runs the lambda on the new thread, which emits started. It uses the
    // local promise by reference, so this function must not return before the result is in.
    const QMetaObject::Connection onStart = QObject::connect(
        &thread_, &QThread::started, server_,
        [this, port, &listened] { listened.set_value(server_->listen(QHostAddress::LocalHost, port)); },
        Qt::DirectConnection);
    thread_.start();
    const bool listening = listened.get_future().get();
    QObject::disconnect(onStart);
    if (listening) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Asks the server for the port, because with port 0 the system has only now picked one.
        state_->baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(server_->serverPort());
    }
    return listening;
}

quint16 ReleaseRepository::port() const {
    return server_ ? server_->serverPort() : 0;
}

QString ReleaseRepository::baseUrl() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->baseUrl;
}

QString ReleaseRepository::url(const QString& path) const {
    // Plain joining, so the path must begin with a slash.
    return baseUrl() + path;
}

QString ReleaseRepository::caFile() const {
    return TestCertificates::get().caFile;
}

QList<QSslCertificate> ReleaseRepository::caCertificates() const {
    return {TestCertificates::get().ca};
}

void ReleaseRepository::put(const QString& path, const Resource& resource) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->resources.insert(path, resource);
}

void ReleaseRepository::put(const QString& path, const QByteArray& body, const QByteArray& contentType) {
    Resource resource;
    resource.body = body;
    resource.contentType = contentType;
    put(path, resource);
}

void ReleaseRepository::remove(const QString& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->resources.remove(path);
}

void ReleaseRepository::setUntrusted(bool untrusted) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->untrusted = untrusted;
}

void ReleaseRepository::setBuilds(const QList<Build>& builds) {
    QJsonArray firmware;
    for (const Build& build : builds) {
        // The URL is fixed here from the current base URL, so calling this before start() would
        // list bare paths.
        firmware.append(
            QJsonObject{{"board", build.board}, {"version", build.version}, {"url", url(build.path)}});
        put(build.path, build.image);
    }
    // The index goes in last, so a client that reads the new index finds the files it names. Files
    // of earlier builds stay in the table; only the index drops them.
    put(FIRMWARE_INDEX_PATH, QJsonDocument(QJsonObject{{"firmware", firmware}}).toJson(), "application/json");
}

void ReleaseRepository::setSupportFiles(const QList<QPair<QString, QByteArray>>& files) {
    QJsonArray addresses;
    for (const auto& file : files) {
        const QString path = QStringLiteral("/support/") + file.first;
        addresses.append(url(path));
        put(path, file.second, "text/plain");
    }
    put(SUPPORT_INDEX_PATH, QJsonDocument(QJsonObject{{"files", addresses}}).toJson(), "application/json");
}

QList<Build> ReleaseRepository::defaultBuilds() {
    // Contents that tell the builds apart; not runnable firmware.
    QByteArray esp8266(300 * 1024, '\0');
    QByteArray esp32(400 * 1024, '\0');
    // The pattern repeats every 256 bytes: 0xE9, 0xF0, 0xF7 and so on. The other image uses
    // another step and start value, so mixed-up files differ.
    for (int i = 0; i < esp8266.size(); ++i)
        esp8266[i] = static_cast<char>((i * 7 + 0xE9) & 0xFF);
    for (int i = 0; i < esp32.size(); ++i)
        esp32[i] = static_cast<char>((i * 13 + 0x5A) & 0xFF);
    return {{"ESP8266", "1.4.2", "/releases/1.4.2/kestrov-esp8266.bin", esp8266},
            {"ESP32", "1.4.2", "/releases/1.4.2/kestrov-esp32.qd32", esp32}};
}

void ReleaseRepository::serveDefaultContent() {
    setBuilds(defaultBuilds());
    setSupportFiles({{"index.htm", "<html><body>Kestrov decoder</body></html>\n"},
                     {"style.css", "body { font-family: sans-serif; }\n"},
                     {"config.js", "var kestrov = {};\n"}});
}

QList<Request> ReleaseRepository::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

int ReleaseRepository::requestCount(const QString& path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    int count = 0;
    for (const Request& request : state_->requests)
        count += request.path == path ? 1 : 0;
    return count;
}

void ReleaseRepository::clearRequests() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->requests.clear();
}

} // namespace releaserepo
