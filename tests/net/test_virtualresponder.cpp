// The virtual decoder's responder as a peer: answers plain DNS clients the
// way a responder must, and drops malformed packets.
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <thread>
#include <utility>
#include <vector>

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
    // All response datagrams with the id until `answers` answers came (or
    // none for 5 s), with their sizes.
    std::vector<std::pair<mdns::Message, int>> askAll(const mdns::Name& name, quint16 type, quint16 id,
                                                      int answers) {
        mdns::Message q;
        q.id = id;
        q.questions << mdns::Question{name, type};
        socket_.writeDatagram(mdns::encode(q), mdns::GROUP_V4, mdns::PORT);
        std::vector<std::pair<mdns::Message, int>> out;
        int heard = 0;
        while (heard < answers && socket_.waitForReadyRead(5000)) {
            const QNetworkDatagram d = socket_.receiveDatagram();
            if (auto m = mdns::parse(d.data()); m && m->isResponse() && m->id == id) {
                heard += m->answers.size();
                out.emplace_back(*m, d.data().size());
            }
        }
        return out;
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
    template <typename Ask> auto onClientThread(Ask ask) {
        decltype(ask(std::declval<LegacyClient&>())) answer;
        QEventLoop loop;
        std::thread client([&] {
            LegacyClient c;
            answer = ask(c);
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        loop.exec();
        client.join();
        return answer;
    }
    std::optional<mdns::Message> ask(const QString& name, quint16 type, quint16 id) {
        return onClientThread([&](LegacyClient& c) { return c.ask(mdns::fromText(name), type, id); });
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

// One responder standing in for many decoders answers a browse query about
// all of them: in several datagrams of at most 9000 bytes (with the IPv4 and
// UDP headers), each PTR with its service's SRV, TXT and addresses in the
// same datagram. As one datagram the answer about 1000 services was 232 KB,
// more than UDP carries, and was never sent.
TEST_F(VirtualResponder, SplitsAnAnswerAboutManyServicesIntoDatagramsOfAtMost9000Bytes) {
    const QString type = QStringLiteral("_kv%1._tcp.local.").arg(QCoreApplication::applicationPid());
    const int count = 1000;
    for (int i = 0; i < count; ++i) {
        auto service = testsupport::decoder(instance + QStringLiteral("-%1").arg(i));
        service.type = type;
        responder.addService(service);
    }
    const auto datagrams = onClientThread(
        [&](LegacyClient& c) { return c.askAll(mdns::fromText(type), mdns::TYPE_PTR, 0x5151, count); });
    QSet<QString> listed;
    for (const auto& [message, size] : datagrams) {
        EXPECT_LE(size + 20 + 8, 9000);
        for (const mdns::Record& ptr : message.answers) {
            ASSERT_EQ(ptr.type, mdns::TYPE_PTR);
            listed << mdns::toText(ptr.target);
            const QString host = mdns::toText(ptr.target).section(QLatin1Char('.'), 0, 0) + ".local.";
            QSet<quint16> along;
            for (const mdns::Record& r : message.additionals)
                if (mdns::nameKey(r.name) == mdns::nameKey(ptr.target) ||
                    mdns::toText(r.name).compare(host, Qt::CaseInsensitive) == 0)
                    along << r.type;
            EXPECT_EQ(along, (QSet<quint16>{mdns::TYPE_SRV, mdns::TYPE_TXT, mdns::TYPE_A, mdns::TYPE_AAAA}))
                << mdns::toText(ptr.target).toStdString();
        }
    }
    EXPECT_EQ(listed.size(), count);
    EXPECT_GT(datagrams.size(), 1u);
}
