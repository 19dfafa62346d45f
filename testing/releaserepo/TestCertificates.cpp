/*
 * Runs the openssl program in a temporary directory to make two CAs and one server certificate
 * under each, then loads the results into Qt objects. TestCertificates::get() does this once and
 * returns the same object from then on. make() keeps the order the steps need, as signing reads
 * the CA files and server.ext from that directory.
 */
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace releaserepo {

namespace {

class Maker {
public:
    explicit Maker(const QString& dir) : dir_(dir) {}

    void openssl(const QStringList& arguments) const {
        QProcess process;
        process.setWorkingDirectory(dir_);
        // Merged so that openssl's error output ends up in the exception text.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        // The wait also fails when the program cannot be started or runs longer than 60 seconds.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            throw std::runtime_error("openssl " + arguments.join(' ').toStdString() +
                                     " failed: " + process.readAll().toStdString());
    }

    void write(const QString& name, const QByteArray& text) const {
        // The file is closed and flushed when write() returns, so openssl finds it complete.
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            throw std::runtime_error("cannot write " + path(name).toStdString());
    }

    QByteArray read(const QString& name) const {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path(name).toStdString());
        return file.readAll();
    }

    QString path(const QString& name) const { return QDir(dir_).filePath(name); }

    // A CA: <name>.key, <name>.pem.
    void makeCa(const QString& name, const QString& commonName) const {
        // -nodes leaves the key without a passphrase, so signing with it later does not stop to
        // ask for one.
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", name + ".key", "-out", name + ".pem", "-days", "30", "-subj", "/CN=" + commonName,
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // A server certificate for 127.0.0.1 and localhost signed by the CA.
    ServerIdentity makeServer(const QString& name, const QString& ca) const {
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 name + ".key", "-out", name + ".csr", "-subj", "/CN=127.0.0.1"});
        // The names a client checks come from server.ext at this step, not from the request made
        // above.
        openssl({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                 "-CAcreateserial", "-out", name + ".pem", "-days", "30", "-extfile", "server.ext"});
        ServerIdentity identity;
        identity.certificate = QSslCertificate(read(name + ".pem"), QSsl::Pem);
        identity.key = QSslKey(read(name + ".key"), QSsl::Ec, QSsl::Pem);
        // Qt reports unreadable PEM data as a null object, not as an error, so it has to be
        // checked here.
        if (identity.certificate.isNull() || identity.key.isNull())
            throw std::runtime_error("cannot load the server certificate " + name.toStdString());
        return identity;
    }

private:
    QString dir_;
};

TestCertificates make(const QString& dir) {
    const Maker maker(dir);
    maker.write("server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                              "basicConstraints=CA:FALSE\n"
                              "keyUsage=critical,digitalSignature,keyEncipherment\n"
                              "extendedKeyUsage=serverAuth\n");
    maker.makeCa("ca", "Kestrov Test Release CA");
    // Both server certificates use the same server.ext and subject, so a client that trusts only
    // the first CA rejects the second certificate for its issuer, not for a wrong name.
    maker.makeCa("rogue-ca", "Unknown Release CA");
    TestCertificates certificates;
    certificates.caFile = maker.path("ca.pem");
    certificates.ca = QSslCertificate(maker.read("ca.pem"), QSsl::Pem);
    certificates.trusted = maker.makeServer("server", "ca");
    certificates.untrusted = maker.makeServer("rogue-server", "rogue-ca");
    return certificates;
}

} // namespace

const TestCertificates& TestCertificates::get() {
    // Kept for the whole process: the standalone server prints the CA path.
    static std::unique_ptr<QTemporaryDir> dir;
    static TestCertificates certificates;
    static std::once_flag once;
    // Threads that arrive meanwhile wait here. If the function throws, the flag stays unset and
    // the next call tries again in a new directory.
    std::call_once(once, [] {
        dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid())
            throw std::runtime_error("cannot create a directory for the test certificates");
        // The directory is deleted together with its QTemporaryDir, so dir must be static for
        // caFile to stay readable.
        certificates = make(dir->path());
    });
    return certificates;
}

} // namespace releaserepo
