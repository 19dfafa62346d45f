#pragma once
// The virtual release repository: an HTTPS server on 127.0.0.1 that serves
// the firmware index, the support-file index, firmware and support files,
// with a certificate of a CA made at test time.
//
// It runs on a thread of its own, so clients may block the thread that made
// it. Every path answers from a table of resources; switches per resource
// leave out the content-length, give any status, cut the connection or fall
// silent part way; a switch of the whole server shows a certificate that no
// client trusts. Every request is recorded.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

namespace releaserepo {

struct Resource {
    QByteArray body;
    int status = 200;
    QByteArray contentType = "application/octet-stream";
    bool sendContentLength = true;
    // >= 0: send the head and this many body bytes, then close the connection.
    qint64 cutAfter = -1;
    // >= 0: send the head and this many body bytes, then send nothing more.
    qint64 stallAfter = -1;
    // Sent as "Location" (for redirects).
    QByteArray location;
};

struct Request {
    QByteArray method;
    QString path;                         // with the query, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// One firmware build: listed in the index, its file served at path.
struct Build {
    QString board;
    QString version;
    QString path;
    QByteArray image;
};

class ReleaseRepository {
public:
    static constexpr const char* FIRMWARE_INDEX_PATH = "/flashinfo/flash.json";
    static constexpr const char* SUPPORT_INDEX_PATH = "/flashinfo/supportfiles.json";

    // Makes the certificates (throws std::runtime_error when that fails).
    ReleaseRepository();
    ~ReleaseRepository();
    ReleaseRepository(const ReleaseRepository&) = delete;
    ReleaseRepository& operator=(const ReleaseRepository&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port). Returns false on failure.
    bool start(quint16 port = 0);
    quint16 port() const;
    QString baseUrl() const;                // "https://127.0.0.1:<port>"
    QString url(const QString& path) const; // baseUrl() + path
    QString firmwareIndexUrl() const { return url(FIRMWARE_INDEX_PATH); }
    QString supportIndexUrl() const { return url(SUPPORT_INDEX_PATH); }

    // The CA that signed the server's certificate, as file and as certificates.
    QString caFile() const;
    QList<QSslCertificate> caCertificates() const;

    void put(const QString& path, const Resource& resource);
    void put(const QString& path, const QByteArray& body,
             const QByteArray& contentType = "application/octet-stream");
    void remove(const QString& path);
    // Shows the certificate of a CA no client knows (all later connections).
    void setUntrusted(bool untrusted);

    // The firmware index listing the builds, and each build's file.
    void setBuilds(const QList<Build>& builds);
    // The support-file index listing the files (name -> content), and the files.
    void setSupportFiles(const QList<QPair<QString, QByteArray>>& files);
    // Two builds and three support files.
    void serveDefaultContent();
    static QList<Build> defaultBuilds();

    QList<Request> requests() const;
    int requestCount(const QString& path) const;
    void clearRequests();

    struct State;

private:
    std::shared_ptr<State> state_;
    QThread thread_;
    class Server;
    Server* server_ = nullptr;
};

} // namespace releaserepo
