// The virtual decoder's responder as a peer: answers plain DNS clients the
// way a responder must, and drops malformed packets.
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <thread>

#include "kestrovFlasher/net/mdns/browser.h"
#include "support/DiscoveryFixture.h"
#include "support/NetSandbox.h"

namespace {

// A one-shot resolver that does not use port 5353: it gets unicast answers.
class LegacyClient {
public:
    LegacyClient() { socket_.bind(QHostAddress(QHostAddress::AnyIPv4), 0); }
    std::optional<mdns::Message> ask(const mdns::Name& name, quint16 type, quint16 id) {
        mdns::Message q;
        q.id = id;
        q.questions << mdns::Question{name, type};
        socket_.writeDatagram(mdns::encode(q), mdns::GROUP_V4, mdns::PORT);
        while (socket_.waitForReadyRead(5000)) {
            const QNetworkDatagram d = socket_.receiveDatagram();
            if (auto m = mdns::parse(d.data()); m && m->isResponse() && m->id == id)
                return m;
        }
        return std::nullopt;
    }
    void sendRaw(const QByteArray& bytes) { socket_.writeDatagram(bytes, mdns::GROUP_V4, mdns::PORT); }

private:
    QUdpSocket socket_;
};

} // namespace

class VirtualResponder : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        QString error;
        ASSERT_TRUE(responder.open(&error)) << error.toStdString();
        instance = testsupport::uniqueInstance(QStringLiteral("qd-dcc-peer"));
        responder.addService(testsupport::decoder(instance));
    }
    // Asks on a thread of its own (the client blocks) while the responder's
    // event loop turns here, until the client has its answer or gives up.
    std::optional<mdns::Message> ask(const QString& name, quint16 type, quint16 id) {
        std::optional<mdns::Message> answer;
        QEventLoop loop;
        std::thread client([&] {
            LegacyClient c;
            answer = c.ask(mdns::fromText(name), type, id);
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        loop.exec();
        client.join();
        return answer;
    }
    virtualdecoder::MdnsResponder responder;
    QString instance;
};

TEST_F(VirtualResponder, AnswersALegacyClientByUnicastWithItsIdAndShortTtls) {
    const auto answer = ask(instance + QStringLiteral(".local."), mdns::TYPE_A, 0x4242);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->questions.size(), 1); // echoed for a legacy client
    ASSERT_EQ(answer->answers.size(), 1);
    EXPECT_EQ(answer->answers[0].type, mdns::TYPE_A);
    EXPECT_EQ(answer->answers[0].address, QHostAddress(QStringLiteral("127.0.0.1")));
    EXPECT_LE(answer->answers[0].ttl, 10u);
}

TEST_F(VirtualResponder, DropsMalformedPacketsAndKeepsAnswering) {
    LegacyClient c;
    c.sendRaw(QByteArray::fromHex("000000000001000000000000c00c00010001")); // pointer to itself
    const auto answer = ask(instance + QStringLiteral("._http._tcp.local."), mdns::TYPE_TXT, 7);
    EXPECT_GE(responder.malformedCount(), 1);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->answers.size(), 1);
    EXPECT_EQ(answer->answers[0].txt, (QList<QByteArray>{"Version=1.4.2", "board=esp8266"}));
}

TEST_F(VirtualResponder, RefusesToAdvertiseAnAddressOffThisMachine) {
    auto service = testsupport::decoder(testsupport::uniqueInstance(QStringLiteral("qd-dcc-far")));
    service.addresses = {QHostAddress(QStringLiteral("192.0.2.7"))};
    EXPECT_THROW(responder.addService(service), std::invalid_argument);
}
