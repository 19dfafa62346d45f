/*
 * Runs one HTTP request to its end on the calling thread, in a local event loop that returns when
 * the reply has finished. The public calls differ in how they send and where the body goes: each
 * hands a send function to a Transfer, whose run() starts the request, passes head and chunks to
 * the handlers while the loop turns, then decides between result and exception. get() and
 * postFile() gather the chunks in memory through collect(), while downloadToFile() streams them
 * into a file that it commits last.
 */
#include "kestrovFlasher/net/http.h"
#include "kestrovFlasher/base/windowtext.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <exception>
#include <memory>

Q_LOGGING_CATEGORY(lcNet, "kestrovFlasher.net")

namespace net {

namespace {

// How often a waiting request looks whether its thread was asked to stop.
constexpr int INTERRUPT_POLL_MS = 50;

// Errors Qt reports for the HTTP status of a reply that did arrive; the
// caller sees those as a status, not as a failure of the transfer.
bool isStatusError(QNetworkReply::NetworkError error) {
    // Codes not listed, such as a refused connection or a failed TLS handshake, fall to the
    // default and stay failures of the transfer.
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

QNetworkRequest makeRequest(const QUrl& url, const HttpSettings& settings) {
    QNetworkRequest request(url);
    // Release hosts commonly redirect to a storage host; never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The body as sent: content-length then counts the bytes we receive.
    request.setRawHeader("Accept-Encoding", "identity");
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!settings.extraCaCertificates.isEmpty())
        ssl.addCaCertificates(settings.extraCaCertificates);
    request.setSslConfiguration(ssl);
    return request;
}

QUrl checkedUrl(const QString& url) {
    // Strict mode refuses a malformed address instead of repairing it. A relative one such as
    // "/index.json" parses as valid but has no host, hence the second test.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw NetworkError(WindowText::tr("Invalid address: %1").arg(url));
    return parsed;
}

using Send = std::function<QNetworkReply*(QNetworkAccessManager& manager, const QNetworkRequest& request)>;

// One request from sending to the end of its body, on the calling thread.
class Transfer {
public:
    // A chunk size of zero or less falls back to CHUNK_SIZE; with 0, drain() would stop at its
    // first empty read and deliver nothing. An object serves a single run(), since the head, the
    // byte count and the failure are not reset.
    Transfer(const QString& url, const HttpSettings& settings, HeadHandler onHead, ChunkHandler onChunk,
             int chunkSize)
        : url_(url), settings_(settings), onHead_(std::move(onHead)), onChunk_(std::move(onChunk)),
          chunkSize_(chunkSize > 0 ? chunkSize : CHUNK_SIZE) {}

    ReplyHead run(const Send& send) {
        const QUrl url = checkedUrl(url_);
        QNetworkAccessManager manager;
        reply_ = send(manager, makeRequest(url, settings_));
        // Declared after the manager, so the reply is deleted before it. The loop and timers come
        // later still and go first, which cuts the connections that use them before the reply is
        // destroyed.
        std::unique_ptr<QNetworkReply> owner(reply_);

        QEventLoop loop;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QTimer interruptPoll;
        interruptPoll.setInterval(INTERRUPT_POLL_MS);
        QThread* const thread = QThread::currentThread();

        // Restarting the single-shot timer moves its deadline. With the default settings the first
        // sign of life must come within 15000 ms, and from then on each sign allows another 30000
        // ms.
        const auto alive = [&] { watchdog.start(settings_.idleTimeoutMs); };
        QObject::connect(reply_, &QNetworkReply::encrypted, &loop, alive);
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop, alive);
        QObject::connect(reply_, &QNetworkReply::redirected, &loop, alive);
        QObject::connect(reply_, &QNetworkReply::uploadProgress, &loop, alive);
        QObject::connect(reply_, &QNetworkReply::downloadProgress, &loop, alive);
        QObject::connect(reply_, &QNetworkReply::readyRead, &loop, [this, alive] {
            alive();
            guarded([this] { drain(false); });
        });
        QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Only noted for the message: the errors are never ignored.
        QObject::connect(reply_, &QNetworkReply::sslErrors, &loop, [this](const QList<QSslError>& errors) {
            for (const QSslError& error : errors)
                sslErrors_.append(error.errorString());
        });
        // abort() makes the reply finish, which quits the loop; the flag tells run() afterwards
        // why it ended.
        QObject::connect(&watchdog, &QTimer::timeout, &loop, [this] {
            timedOut_ = true;
            reply_->abort();
        });
        // A request for interruption only sets a flag on the thread and wakes no event loop, so it
        // has to be polled.
        QObject::connect(&interruptPoll, &QTimer::timeout, &loop, [this, thread] {
            if (thread->isInterruptionRequested()) {
                interrupted_ = true;
                reply_->abort();
            }
        });

        // A reply that has already finished would not emit its signal again, and the loop would
        // then wait for a quit that never comes.
        if (!reply_->isFinished()) {
            watchdog.start(settings_.connectTimeoutMs);
            interruptPoll.start();
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        watchdog.stop();
        interruptPoll.stop();

        // The three causes noted here are looked at before the reply's own error, because abort()
        // leaves a plain "cancelled" there that would hide the real reason.
        if (failure_)
            std::rethrow_exception(failure_);
        if (timedOut_)
            throw NetworkError(
                WindowText::tr("Request to %1 failed: no answer within the time-out").arg(url_));
        if (interrupted_)
            throw NetworkError(WindowText::tr("Request to %1 was cancelled").arg(url_));
        const QNetworkReply::NetworkError error = reply_->error();
        const bool hasStatus = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // Both tests are needed. A 404 has a status and a listed error, so it goes on as a normal
        // result; a connection cut after status 200 has a status but an unlisted error, so it
        // throws.
        if (error != QNetworkReply::NoError && !(hasStatus && isStatusError(error))) {
            QString reason = reply_->errorString();
            if (!sslErrors_.isEmpty())
                reason += QStringLiteral(": ") + sslErrors_.join(QStringLiteral("; "));
            throw NetworkError(WindowText::tr("Request to %1 failed: %2").arg(url_, reason));
        }

        // Delivers what is left below a full chunk, and reports the head even when the body is
        // empty. A body of 10000 bytes in chunks of 4096 arrives as 4096, 4096 and 1808.
        guarded([this] { drain(true); });
        if (failure_)
            std::rethrow_exception(failure_);
        const qint64 expected = head_.contentLength();
        // Without a usable content-length the value is -1 and no comparison is made.
        if (expected >= 0 && received_ != expected)
            throw NetworkError(
                WindowText::tr("Request to %1 failed: the connection closed after %2 of %3 bytes")
                    .arg(url_)
                    .arg(received_)
                    .arg(expected));
        return head_;
    }

private:
    // Handlers may throw; nothing may be thrown through Qt's event loop, so
    // the first failure ends the request and is raised after the loop.
    template <class F> void guarded(F&& f) {
        // abort() can set off further signals; the first exception is kept and no handler runs
        // after it.
        if (failure_)
            return;
        try {
            f();
        } catch (...) {
            failure_ = std::current_exception();
            reply_->abort();
        }
    }

    void takeHead() {
        // drain() comes here on every call, but only the first may fill the head; otherwise the
        // headers would be appended again and the handler called twice.
        if (headTaken_)
            return;
        headTaken_ = true;
        // Without a status attribute this gives 0, which success() does not accept.
        head_.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        head_.reason = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        for (const auto& pair : reply_->rawHeaderPairs())
            head_.headers.append(pair);
        if (onHead_)
            onHead_(head_);
    }

    // Hands on whole chunks; at the end also the rest.
    void drain(bool atEnd) {
        takeHead();
        // Bytes short of a full chunk stay in the reply's buffer until more arrive or the end is
        // reached.
        while (reply_->bytesAvailable() >= chunkSize_ || (atEnd && reply_->bytesAvailable() > 0)) {
            const QByteArray chunk = reply_->read(chunkSize_);
            if (chunk.isEmpty())
                break;
            received_ += chunk.size();
            if (onChunk_)
                onChunk_(chunk);
        }
    }

    const QString url_;
    const HttpSettings settings_;
    const HeadHandler onHead_;
    const ChunkHandler onChunk_;
    const int chunkSize_;

    QNetworkReply* reply_ = nullptr;
    ReplyHead head_;
    bool headTaken_ = false;
    qint64 received_ = 0;
    bool timedOut_ = false;
    bool interrupted_ = false;
    QStringList sslErrors_;
    // Carries a handler's exception across the event loop, with its type intact.
    std::exception_ptr failure_;
};

Reply collect(const QString& url, const HttpSettings& settings, const Send& send) {
    Reply reply;
    const ChunkHandler append = [&reply](const QByteArray& chunk) { reply.body.append(chunk); };
    // Assigns only the head part of the reply, so the body that the chunk handler filled during
    // run() is kept.
    static_cast<ReplyHead&>(reply) = Transfer(url, settings, {}, append, 64 * 1024).run(send);
    return reply;
}

// A value inside a quoted header parameter: no quote, no line break.
QByteArray quotedParameter(const QString& value) {
    QByteArray bytes = value.toUtf8();
    // A quote would end the parameter early and a line break would end the header. The name
    // a"b.bin is sent as a%22b.bin.
    bytes.replace('"', "%22").replace('\r', "").replace('\n', "");
    return bytes;
}

} // namespace

QByteArray ReplyHead::header(const QByteArray& name) const {
    const QByteArray wanted = name.toLower();
    for (const auto& pair : headers) {
        // The first match wins when a header occurs more than once.
        if (pair.first.toLower() == wanted)
            return pair.second;
    }
    return {};
}

bool ReplyHead::hasHeader(const QByteArray& name) const {
    const QByteArray wanted = name.toLower();
    for (const auto& pair : headers) {
        if (pair.first.toLower() == wanted)
            return true;
    }
    return false;
}

qint64 ReplyHead::contentLength() const {
    if (!hasHeader("content-length"))
        return -1;
    bool ok = false;
    const qint64 length = header("content-length").trimmed().toLongLong(&ok);
    // A negative or overflowing number also counts as absent, so run() then skips its length
    // check.
    return ok && length >= 0 ? length : -1;
}

Reply get(const QString& url, const HttpSettings& settings) {
    return collect(url, settings, [](QNetworkAccessManager& manager, const QNetworkRequest& request) {
        return manager.get(request);
    });
}

Reply postFile(const QString& url, const QString& fieldName, const QString& fileName, const QByteArray& bytes,
               const HttpSettings& settings) {
    return collect(url, settings, [&](QNetworkAccessManager& manager, const QNetworkRequest& request) {
        // Qt reads the multipart while it sends, so it must live as long as the reply. It starts
        // without a parent because the reply does not exist yet; once parented, it is deleted
        // together with the reply.
        auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + quotedParameter(fieldName) +
                                                     "\"; filename=\"" + quotedParameter(fileName) + "\"");
        part.setBody(bytes);
        multiPart->append(part);
        QNetworkReply* reply = manager.post(request, multiPart);
        multiPart->setParent(reply);
        return reply;
    });
}

ReplyHead getStreamed(const QString& url, const HttpSettings& settings, const HeadHandler& onHead,
                      const ChunkHandler& onChunk, int chunkSize) {
    return Transfer(url, settings, onHead, onChunk, chunkSize)
        .run([](QNetworkAccessManager& manager, const QNetworkRequest& request) {
            return manager.get(request);
        });
}

void downloadToFile(const QString& url, const QString& path, const HttpSettings& settings,
                    const DownloadProgress& onProgress) {
    // QSaveFile writes beside the target and renames on commit; dropped
    // unfinished, it removes what it wrote.
    QSaveFile file(path);
    // Opened before the request is sent, so a path that cannot be written fails without any
    // network traffic.
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            WindowText::tr("Cannot create %1: %2").arg(path, file.errorString()).toStdString());
    qint64 total = 0;
    qint64 received = 0;
    const HeadHandler checkStatus = [&](const ReplyHead& head) {
        // Throwing here ends the transfer before the first chunk, so the body of an error page
        // such as a 404 never reaches the file.
        if (!head.success())
            throw std::runtime_error(WindowText::tr("Download of %1 failed: HTTP %2 %3")
                                         .arg(url)
                                         .arg(head.status)
                                         .arg(head.reason)
                                         .toStdString());
        // An unknown length of -1 is turned into the 0 that the progress callback expects.
        total = head.contentLength() > 0 ? head.contentLength() : 0;
    };
    const ChunkHandler write = [&](const QByteArray& chunk) {
        // A short write, as on a full disk, counts as a failure too.
        if (file.write(chunk) != chunk.size())
            throw std::runtime_error(
                WindowText::tr("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
        received += chunk.size();
        if (onProgress)
            onProgress(received, total);
    };
    // Exceptions from the two handlers come out of this call as they were thrown. Any of them
    // skips commit(), so a file already at the path keeps its content.
    getStreamed(url, settings, checkStatus, write);
    if (!file.commit())
        throw std::runtime_error(
            WindowText::tr("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
    qCDebug(lcNet) << "Downloaded" << url << "to" << path << received << "bytes";
}

} // namespace net
