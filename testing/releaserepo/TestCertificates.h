#pragma once
// Certificates for the virtual release repository, made once per process with
// the openssl command in a private temporary directory: a test CA with a
// server certificate for 127.0.0.1 and localhost, and a second CA that no
// client trusts, with its own server certificate for the same names.
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace releaserepo {

struct ServerIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

struct TestCertificates {
    QString caFile; // PEM of the trusted test CA
    QSslCertificate ca;
    ServerIdentity trusted;   // signed by the test CA
    ServerIdentity untrusted; // signed by a CA no client knows

    // The process's certificates, made on first use. Throws std::runtime_error
    // when openssl fails.
    static const TestCertificates& get();
};

} // namespace releaserepo
