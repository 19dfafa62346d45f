// The decoder's HTTP operations against the virtual decoder's web server:
// the exact multipart body, the logging request, the addresses of IPv4 and
// IPv6 rows, and what an unreachable or failing decoder gives.
#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "DecoderFixture.h"
#include "kestrovFlasher/services/devicehttp.h"
#include "support/NetSandbox.h"
#include "support/QtPrinters.h"

using namespace servicestest;

// A percent sign in a URL must itself be escaped, so the scope separator of an IPv6 row turns into
// %25: "FE80::1%eth0" gives "[fe80::1%25eth0]", with the address in lower case. The brackets keep
// the address's colons apart from a port.
TEST(DeviceUrl, IPv4AsItStandsIPv6BracketedWithItsScope) {
    struct Case {
        QString address;
        QString url;
    } cases[] = {
        {"192.168.4.1", "http://192.168.4.1/upload"},
        {"::1", "http://[::1]/upload"},
        {"fe80::1a2b:3cff:fe4d:5e6f%wlan0", "http://[fe80::1a2b:3cff:fe4d:5e6f%25wlan0]/upload"},
        {"FE80::1%eth0", "http://[fe80::1%25eth0]/upload"},
        {"2001:db8::7", "http://[2001:db8::7]/upload"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(services::deviceUrl(c.address, "/upload"), c.url) << c.address.toStdString();
    // The query string must come through unchanged, with its ? and & unescaped.
    EXPECT_EQ(services::deviceUrl("10.0.0.7", "/set?id=sys&key=log&value=bcast"),
              "http://10.0.0.7/set?id=sys&key=log&value=bcast");
    // The start page has no path, not even a closing slash.
    EXPECT_EQ(services::startPageUrl("fe80::1%wlan0").toString(), "http://[fe80::1%25wlan0]");
    EXPECT_EQ(services::startPageUrl("10.0.0.7").toString(), "http://10.0.0.7");
    // A row text that is no host goes nowhere.
    for (const QString bad : {"", "10.0.0.7/evil?x=", "a b"})
        EXPECT_THROW(services::deviceUrl(bad, "/upload"), net::NetworkError) << bad.toStdString();
}

// Each test gets a server of its own, so recorded requests, stored files and faults never carry
// over to the next.
class DeviceHttp : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        decoder = decoderOnLoopback(&address);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use decoder
        // without a null check.
        ASSERT_TRUE(decoder) << "no loopback address with a free port 80";
    }
    // Holds a bare host without a port. The URLs name none either, which is why the server has to
    // sit on port 80.
    QString address;
    std::unique_ptr<virtualdecoder::DecoderHttpServer> decoder;
    net::HttpSettings settings;
};

TEST_F(DeviceHttp, AnUploadIsOneFilePartWithoutContentType) {
    // The length is given because a plain C string would end at the embedded \0. The 44 bytes are
    // the 43 written out plus the literal's closing null. The line starting with two dashes
    // resembles a multipart delimiter and must still arrive as content.
    const QByteArray content("body { color: #123; }\r\n--not-a-boundary\r\n\0\xFF", 44);
    const net::Reply reply = services::uploadFile(address, "css.css", "css.css", content, settings);
    EXPECT_EQ(reply.status, 200);
    ASSERT_EQ(decoder->requests().size(), 1);
    const virtualdecoder::Request& request = decoder->requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/upload");
    EXPECT_TRUE(request.refusal.isEmpty()) << request.refusal.toStdString();
    // Fatal, because first() below needs a non-empty list.
    ASSERT_EQ(request.parts.size(), 1);
    const virtualdecoder::FilePart& part = request.parts.first();
    EXPECT_EQ(part.name, "css.css");
    EXPECT_EQ(part.fileName, "css.css");
    EXPECT_EQ(part.content, content);
    ASSERT_EQ(part.headers.size(), 1) << "no content type or other header in the part";
    EXPECT_EQ(part.headers[0].first, "Content-Disposition");
    EXPECT_EQ(part.headers[0].second, "form-data; name=\"css.css\"; filename=\"css.css\"");
    EXPECT_EQ(decoder->files().value("css.css"), content);
}

TEST_F(DeviceHttp, TheConfigurationGoesAsFieldDateiUnderItsOwnName) {
    const net::Reply reply = services::uploadFile(address, services::CONFIG_FIELD, "meine-anlage.json",
                                                  "{\"wifi\":\"x\"}", settings);
    EXPECT_EQ(reply.status, 200);
    const virtualdecoder::FilePart& part = decoder->requests().first().parts.first();
    EXPECT_EQ(part.name, "datei");
    EXPECT_EQ(part.fileName, "meine-anlage.json");
    // The file is stored under its file name; the field name "datei" leaves no entry.
    EXPECT_EQ(decoder->files().keys(), QStringList({"meine-anlage.json"}));
}

TEST_F(DeviceHttp, LoggingIsSwitchedByItsOwnRequestAndErrorsKeepTheirStatus) {
    net::Reply reply = services::enableLogging(address, settings);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(decoder->loggingEnabled());
    EXPECT_EQ(decoder->requests().first().target, "/set?id=sys&key=log&value=bcast");

    // An HTTP error status is still an answer: it comes back in the reply with its reason text and
    // does not throw, unlike a lost connection.
    virtualdecoder::HttpFaults faults;
    faults.errorStatus = 404;
    faults.errorText = "Not here";
    decoder->setFaults(faults);
    reply = services::enableLogging(address, settings);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.reason, "Not here");
}

TEST_F(DeviceHttp, ADecoderThatDropsOrNeverAnswersEndsTheRequestInTime) {
    virtualdecoder::HttpFaults faults;
    faults.dropConnection = true;
    decoder->setFaults(faults);
    EXPECT_THROW(services::enableLogging(address, settings), net::NetworkError);

    // Starts again from default faults, so that only the silence is in force and the dropped
    // connection is not.
    faults = virtualdecoder::HttpFaults();
    faults.silent = true;
    decoder->setFaults(faults);
    // The 5000 ms connect limit is checked before the next line shortens both limits for the test.
    net::HttpSettings quick = services::guiThreadSettings(settings);
    EXPECT_EQ(quick.connectTimeoutMs, 5000);
    quick.connectTimeoutMs = quick.idleTimeoutMs = 300;
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(services::uploadFile(address, "datei", "config.json", "{}", quick), net::NetworkError);
    // Ten times the 300 ms limit leaves room for a slow machine, yet stays below the 5000 ms the
    // settings started with.
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(DeviceHttp, NobodyAtTheAddressIsANetworkError) {
    // Destroying the server frees the port while address keeps its text, so the request goes to a
    // place where nothing listens any more.
    decoder.reset();
    try {
        services::enableLogging(address, settings);
        FAIL() << "no error";
    } catch (const net::NetworkError& e) {
        // The message has to name the address, so that the user can tell which decoder failed.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(address)) << e.what();
    }
}

// Works without the fixture, whose server has an IPv4 address. A link-local address is only unique
// per interface, so the scope has to survive into the connection itself, not just into the URL
// text.
TEST(DeviceHttpIPv6, ALinkLocalDecoderIsReachedThroughItsScope) {
    REQUIRE_PRIVATE_NETWORK();
    const QString address = testsupport::linkLocalOnLoopback();
    if (address.isEmpty())
        GTEST_SKIP() << "this namespace does not let the test add an address to lo";
    virtualdecoder::DecoderHttpServer decoder;
    QString why;
    ASSERT_TRUE(decoder.listen(QHostAddress(address), 80, &why)) << why.toStdString();
    const net::Reply reply = services::uploadFile(address, "css.css", "css.css", "x", net::HttpSettings());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(decoder.files().value("css.css"), "x");
    EXPECT_EQ(services::enableLogging(address, net::HttpSettings()).status, 200);
}
