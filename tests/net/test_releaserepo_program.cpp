// The virtual release repository as a program of its own: what it prints is
// enough for a client to reach it and trust it.
#include <QProcess>
#include <QSslCertificate>
#include <gtest/gtest.h>

#include "kestrovFlasher/firmware/firmwareindex.h"
#include "kestrovFlasher/net/http.h"
#include "support/NetSandbox.h"

// Starts the repository program, collects the "key: value" lines it prints, and then acts as a
// client that knows nothing else. The printed CA file becomes the extra trust for HTTPS, and with
// it both indexes and one firmware build are fetched.
TEST(ReleaseRepositoryProgram, PrintsAddressAndCaThatAClientCanUse) {
    REQUIRE_PRIVATE_NETWORK();
    QProcess program;
    program.start(QStringLiteral(RELEASEREPO_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted(30000));
    QMap<QString, QString> printed;
    // Reading stops once "ca" is there, so a line printed after it counts only if it arrived in
    // the same batch.
    while (!printed.contains("ca") && program.waitForReadyRead(30000)) {
        while (program.canReadLine()) {
            const QString line = QString::fromUtf8(program.readLine()).trimmed();
            // The separator is colon plus space, so the colons inside a printed URL stay in the
            // value.
            printed.insert(line.section(": ", 0, 0), line.section(": ", 1));
        }
    }
    ASSERT_TRUE(printed.contains("ca")) << "the program printed no CA file";
    EXPECT_TRUE(printed.value("address").startsWith("https://127.0.0.1:"));

    net::HttpSettings settings;
    settings.extraCaCertificates = QSslCertificate::fromPath(printed.value("ca"));
    ASSERT_EQ(settings.extraCaCertificates.size(), 1);
    const FirmwareList builds = indexof(printed.value("firmware index"), settings);
    ASSERT_EQ(builds.size(), 2);
    EXPECT_TRUE(builds[0].url.startsWith(printed.value("address")));
    EXPECT_EQ(net::get(builds[0].url, settings).status, 200);
    EXPECT_EQ(supportfilesof(printed.value("support-file index"), settings).size(), 3);

    program.kill();
    program.waitForFinished(30000);
}
