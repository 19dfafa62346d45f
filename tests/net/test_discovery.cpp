// Discovery against a virtual decoder's responder in the private network.
#include <QSet>
#include <gtest/gtest.h>

#include "kestrovFlasher/net/mdns/browser.h"
#include "support/DiscoveryFixture.h"
#include "support/NetSandbox.h"

using testsupport::decoder;
using testsupport::uniqueInstance;

// A test decides itself whether its decoder exists before or after discovery starts, which is why
// the thread is not started in SetUp. That order separates an answer to the browse from an
// announcement.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        QString error;
        ASSERT_TRUE(responder.open(&error)) << error.toStdString();
    }
    // The log is attached before the thread starts, so that not even the first report can be
    // missed.
    void startDiscovery() {
        discovery = std::make_unique<ZeroconfDiscoveryThread>();
        reports = std::make_unique<testsupport::ReportLog>(discovery.get());
        discovery->start();
    }
    // Runs also when SetUp failed or a test has already dropped the thread, hence the null check.
    // The thread is stopped before the goodbyes go out, so it does not have to deal with them
    // while ending.
    void TearDown() override {
        if (discovery) {
            discovery->stop();
            EXPECT_TRUE(discovery->waitEnded(5000));
        }
        responder.goodbyeAll();
    }

    // Members are destroyed in reverse order: the log first, then the thread it listens to, and
    // the responder last.
    virtualdecoder::MdnsResponder responder;
    std::unique_ptr<ZeroconfDiscoveryThread> discovery;
    std::unique_ptr<testsupport::ReportLog> reports;
};

// One decoder with an IPv4 and an IPv6 address gives two reports. They differ only in `address`;
// the attached info is the same and lists both.
TEST_F(Discovery, ADecoderAnsweringTheBrowseIsReportedOncePerAddress) {
    const QString name = uniqueInstance(QStringLiteral("qd-dcc"));
    responder.addService(decoder(name)); // present before the browse starts
    startDiscovery();
    ASSERT_TRUE(reports->await(name, 2));

    const auto got = reports->of(name);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, name + QStringLiteral("._http._tcp.local."));
    EXPECT_EQ(got[1].name, got[0].name);
    EXPECT_EQ(got[0].address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(got[1].address, QStringLiteral("::1"));
    EXPECT_EQ(got[0].info, got[1].info);
    EXPECT_EQ(got[0].info.addresses, QStringList({QStringLiteral("127.0.0.1"), QStringLiteral("::1")}));
    EXPECT_EQ(got[0].info.properties.value("Version"), std::optional<QByteArray>("1.4.2"));
    EXPECT_EQ(got[0].info.port, 80);
}

// Four reports are expected in all: two addresses, each for the old and the new version.
TEST_F(Discovery, AnAnnouncementIsHeardAndAChangedOneReportedAgain) {
    startDiscovery();
    const QString name = uniqueInstance(QStringLiteral("qd-dcc"));
    responder.addService(decoder(name, "1.0.0"));
    ASSERT_TRUE(reports->await(name, 2));

    // If the repeated announcement were reported, its 1.0.0 entries would come third and fourth,
    // and the version checks below would fail.
    responder.announce(name); // unchanged: nothing new to report
    responder.updateTxt(name, {"Version=1.1.0"});
    ASSERT_TRUE(reports->await(name, 4));
    const auto got = reports->of(name);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].info.properties.value("Version"), std::optional<QByteArray>("1.1.0"));
    EXPECT_EQ(got[3].info.properties.value("Version"), std::optional<QByteArray>("1.1.0"));
    // The new TXT data replaces the old set as a whole, so a key it does not repeat must be gone
    // and not carried over.
    EXPECT_FALSE(got[3].info.properties.contains("board"));
}

// An absence cannot be waited for, so the ftp service is added first and the wait is for a later
// one that must be reported.
TEST_F(Discovery, NamesKeepTheirCaseAndOtherServiceTypesAreIgnored) {
    startDiscovery();
    const QString ftp = uniqueInstance(QStringLiteral("qd-dcc-ftp"));
    auto other = decoder(ftp);
    other.type = QStringLiteral("_ftp._tcp.local.");
    responder.addService(other);
    const QString upper = uniqueInstance(QStringLiteral("QD-DCC-Upper"));
    responder.addService(decoder(upper));
    ASSERT_TRUE(reports->await(upper, 2));
    EXPECT_TRUE(reports->of(upper)[0].name.startsWith(QStringLiteral("QD-DCC-Upper-")));
    // Reports arrive in order, so the ftp service would have come first.
    EXPECT_TRUE(reports->of(ftp).empty());
}

TEST_F(Discovery, ADecoderWithoutVersionHasNoVersionProperty) {
    startDiscovery();
    const QString name = uniqueInstance(QStringLiteral("qd-dcc-nover"));
    auto service = decoder(name, {});
    // With a single address only one report comes, so the wait below is for one and not two.
    service.addresses = {QHostAddress(QStringLiteral("127.0.0.1"))};
    responder.addService(service);
    ASSERT_TRUE(reports->await(name, 1));
    EXPECT_FALSE(reports->of(name)[0].info.properties.contains("Version"));
    EXPECT_EQ(reports->of(name)[0].info.addresses, QStringList{QStringLiteral("127.0.0.1")});
}

// The repeated browse query lists every known answer, also more than fit in
// one packet (then in several, all but the last marked truncated): only
// decoders not heard yet answer it.
TEST_F(Discovery, TheRepeatedBrowseQueryCarriesTheKnownAnswers) {
    // One answer fits in a single packet, 150 do not, so the second round exercises the split
    // list.
    for (const int count : {1, 150}) {
        SCOPED_TRACE(count);
        // A service type of this process and case alone: other test programs
        // browsing at the same time send queries of their own, which must
        // not count here.
        const QString type =
            QStringLiteral("_kt%1-%2._tcp.local.").arg(QCoreApplication::applicationPid()).arg(count);
        QSet<QString> names;
        for (int i = 0; i < count; ++i) {
            auto service = decoder(uniqueInstance(QStringLiteral("qd-dcc")));
            service.type = type;
            // Lower case, because the names are compared with those in the query's answers, and
            // DNS names do not distinguish case.
            names << service.fullName().toLower();
            responder.addService(service);
        }

        mdns::Zeroconf zc;
        zc.open();
        // Hides the fixture's log of the same name: this test browses directly, without the
        // discovery thread, and only counts callbacks.
        int reports = 0;
        mdns::ServiceBrowser browser(
            zc, type,
            [&](mdns::Zeroconf&, const QString&, const QString&, mdns::ServiceStateChange) { ++reports; });
        QSignalSpy handled(&responder, &virtualdecoder::MdnsResponder::queryHandled);
        auto ourQuery = [&](const virtualdecoder::dns::Packet& q) {
            return !q.questions.isEmpty() && q.questions[0].name == type.toLower();
        };
        // The first query is answered; the next one lists the answers as
        // known (with at least half their lifetime) and gets none.
        int answered = -1, suppressed = -1;
        while (suppressed < 0 && handled.wait(5000)) {
            for (int i = 0; i < handled.count(); ++i) {
                // The responder keeps all queries, the spy only those since the last clear, so the
                // newest ones are matched from the end: with 7 queries and 2 signals, i = 0 gives
                // index 5.
                const auto& query = responder.queries().at(responder.queries().size() - handled.count() + i);
                if (!ourQuery(query))
                    continue;
                const int answers = handled.at(i).at(0).toInt();
                // An empty answer list marks a first query, which must be answered in full; the
                // wait then goes on for the repeat.
                if (query.answers.isEmpty()) {
                    answered = answers;
                    continue;
                }
                QSet<QString> known;
                for (const auto& a : query.answers) {
                    known << a.rdataName;
                    EXPECT_GE(a.ttl, 60u);
                }
                EXPECT_TRUE(known == names) << known.size() << " of " << names.size() << " listed";
                // The limit of 64 only has to lie between the two counts: the flag must be set for
                // 150 and clear for 1.
                EXPECT_EQ((query.flags & mdns::FLAG_TRUNCATED) != 0, count > 64);
                suppressed = answers;
            }
            // The index above counts back from the newest query, so signals already handled must
            // not be counted again.
            handled.clear();
        }
        EXPECT_EQ(answered, count);
        EXPECT_EQ(suppressed, 0);
        // The repeated query must not lead to a second callback for a service already known.
        EXPECT_EQ(reports, count);
        browser.cancel();
        responder.goodbyeAll();
    }
}

TEST_F(Discovery, StopEndsTheThread) {
    startDiscovery();
    discovery->stop();
    EXPECT_TRUE(discovery->waitEnded(5000));
    // With the pointer empty, TearDown does not stop the thread a second time, and destroying it
    // after its end is part of the test.
    discovery.reset();
}
