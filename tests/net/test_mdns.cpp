// The mDNS wire format and cache, checked against the virtual decoder's own
// encoder and parser (written separately), and against malformed packets.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>

#include "DnsWire.h"
#include "kestrovFlasher/net/mdns/browser.h"

namespace {

// DNS numbers are sent with the high byte first, whatever the byte order of the machine.
QByteArray be16(quint16 v) {
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Builds the fixed 12-byte header: id, flags, then the counts of questions, answers, authority and
// additional records, the last two being 0. The default flags mark an authoritative response. The
// first name therefore starts at offset 12, which the pointer cases below count on.
QByteArray header(quint16 qd, quint16 an, quint16 flags = 0x8400) {
    return be16(0) + be16(flags) + be16(qd) + be16(an) + be16(0) + be16(0);
}

// "\x04http\x05local\x00" style labels.
QByteArray labels(std::initializer_list<const char*> parts) {
    QByteArray out;
    for (const char* p : parts)
        out += char(qstrlen(p)) + QByteArray(p);
    return out + '\0';
}

// Makes what follows a record's owner name: type, class IN, time to live, data length and data.
// The 32-bit ttl is written as two words, high one first, so 120 becomes 0 and 120. The length is
// taken from rdata, so a case that wants an overrun has to put it inside the data.
QByteArray recordTail(quint16 type, const QByteArray& rdata, quint32 ttl = 120) {
    QByteArray b =
        be16(type) + be16(1) + be16(quint16(ttl >> 16)) + be16(quint16(ttl)) + be16(quint16(rdata.size()));
    return b + rdata;
}

} // namespace

TEST(MdnsWire, ReadsACompressedResponseOfTheVirtualDecoder) {
    virtualdecoder::dns::PacketBuilder b(0, 0x8400);
    const QString full = QStringLiteral("QD-DCC-1._http._tcp.local.");
    b.answer(QStringLiteral("_http._tcp.local."), mdns::TYPE_PTR, 4500, false, {}, full);
    // The six bytes are priority 0, weight 0 and port 0x0050, which is 80. The target name is
    // passed separately so that the builder can compress it.
    b.answer(full, mdns::TYPE_SRV, 120, true, QByteArray::fromHex("000000000050"),
             QStringLiteral("qd-dcc-1.local."));
    // The literal is split because \x04f would be read as a single hex escape. The explicit length
    // covers 1 + 13 bytes for the version string and 1 + 4 for the flag, 19 in all.
    b.answer(full, mdns::TYPE_TXT, 120, true,
             QByteArray("\x0dVersion=1.2.3\x04"
                        "flag",
                        19));
    b.additional(QStringLiteral("qd-dcc-1.local."), mdns::TYPE_A, 120, true, QByteArray::fromHex("7f000001"));
    b.additional(QStringLiteral("qd-dcc-1.local."), mdns::TYPE_AAAA, 120, true,
                 QByteArray::fromHex("00000000000000000000000000000001"));
    const QByteArray bytes = b.finish();
    // With each name written out in full the packet would take 254 bytes, so anything under 200
    // proves that the parser below has pointers to follow.
    ASSERT_LT(bytes.size(), 200); // names were compressed

    const auto m = mdns::parse(bytes);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->isResponse());
    ASSERT_EQ(m->answers.size(), 3);
    ASSERT_EQ(m->additionals.size(), 2);
    // The spelling of the answer is kept, capitals included, although names are compared without
    // regard to case.
    EXPECT_EQ(mdns::toText(m->answers[0].target), QStringLiteral("QD-DCC-1._http._tcp.local."));
    EXPECT_EQ(m->answers[1].port, 80);
    // On the wire the cache-flush mark is the top bit of the class field. It must be split off, or
    // the class on the next line would not equal CLASS_IN.
    EXPECT_TRUE(m->answers[1].cacheFlush);
    EXPECT_EQ(m->answers[1].cls, mdns::CLASS_IN);
    EXPECT_EQ(mdns::toText(m->answers[1].target), QStringLiteral("qd-dcc-1.local."));
    EXPECT_EQ(m->answers[2].txt, (QList<QByteArray>{"Version=1.2.3", "flag"}));
    EXPECT_EQ(m->additionals[0].address, QHostAddress(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(m->additionals[1].address, QHostAddress(QStringLiteral("::1")));
}

TEST(MdnsWire, ItsQueriesPassTheVirtualDecodersStrictParser) {
    mdns::Message q;
    const mdns::Name type = mdns::fromText(QStringLiteral("_http._tcp.local."));
    q.questions << mdns::Question{type, mdns::TYPE_PTR};
    // A query may list answers the asker already holds, so that responders need not send them
    // again. This puts a record into the question packet and has its target and remaining ttl
    // checked too.
    mdns::Record known;
    known.name = type;
    known.type = mdns::TYPE_PTR;
    known.ttl = 100;
    known.target = mdns::fromText(QStringLiteral("qd-dcc-1._http._tcp.local."));
    q.answers << known;
    // Encoding and parsing are done by separate implementations here, so a mistake made the same
    // way in both directions of one of them cannot hide.
    const auto parsed = virtualdecoder::dns::parse(mdns::encode(q));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->questions.size(), 1);
    EXPECT_EQ(parsed->questions[0].name, QStringLiteral("_http._tcp.local."));
    EXPECT_EQ(parsed->questions[0].type, mdns::TYPE_PTR);
    ASSERT_EQ(parsed->answers.size(), 1);
    EXPECT_EQ(parsed->answers[0].rdataName, QStringLiteral("qd-dcc-1._http._tcp.local."));
    EXPECT_EQ(parsed->answers[0].ttl, 100u);
}

TEST(MdnsWire, NamesWithDotsInLabelsSurviveTheTextForm) {
    // The first label contains a dot. In the text form it has to be escaped, or reading it back
    // would give the labels "Kitchen 1" and "5".
    const mdns::Name name{QStringLiteral("Kitchen 1.5"), QStringLiteral("_http"), QStringLiteral("_tcp"),
                          QStringLiteral("local")};
    EXPECT_EQ(mdns::toText(name), QStringLiteral("Kitchen 1\\.5._http._tcp.local."));
    EXPECT_EQ(mdns::fromText(mdns::toText(name)), name);
    // On the wire labels are told apart by their length byte, so the dot needs no escape there and
    // the name must come back with four labels.
    const auto back =
        mdns::parse(mdns::encode(mdns::Message{0, 0, {mdns::Question{name, mdns::TYPE_SRV}}, {}, {}, {}}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->questions[0].name, name);
}

struct MalformedCase {
    const char* title;
    QByteArray bytes;
};
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.title;
}

// A name of exactly `octets` wire octets (labels and the final zero).
QByteArray longName(int octets) {
    QByteArray name;
    int left = octets - 1;
    while (left > 0) {
        const int label = std::min(63, left - 1);
        name += char(label) + QByteArray(label, 'n');
        left -= label + 1;
    }
    return name + '\0';
}

class MdnsMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MdnsMalformed, IsRejected) {
    // The whole packet is refused, not just the bad name or record, so nothing read before the
    // fault is handed on.
    EXPECT_FALSE(mdns::parse(GetParam().bytes).has_value());
}

TEST(MdnsWire, ANameOf255OctetsIsTheLongestTaken) {
    const QByteArray packet = header(1, 0) + longName(255) + be16(1) + be16(1);
    const auto message = mdns::parse(packet);
    ASSERT_TRUE(message.has_value());
    // The 5 taken off are the four length bytes and the final zero; 63 + 63 + 63 + 61 makes the
    // remaining 250.
    EXPECT_EQ(message->questions[0].name.join(QString()).size(), 255 - 5); // 4 labels: 63+63+63+61
}

// The question's name begins at offset 12, so \xc0\x0c points at itself and \xc0\x20 at offset 32,
// further on. In the mutual case the bytes at 15 point to 17 and those at 17 to 15; the second
// question enters at 15, and the jump on to 17 goes forward, which ends it. A length byte
// beginning with the bits 10, as \x80 does, is neither a label nor a pointer. The TXT string
// announces 9 bytes but has 5, and the SRV label announces 4 but has 2.
INSTANTIATE_TEST_SUITE_P(
    Packets, MdnsMalformed,
    ::testing::Values(
        MalformedCase{"ShortHeader", QByteArray(11, '\0')}, MalformedCase{"MissingQuestion", header(1, 0)},
        MalformedCase{"NameRunsPastTheEnd", header(1, 0) + QByteArray("\x05loc", 4)},
        MalformedCase{"ForwardPointer", header(1, 0) + QByteArray("\xc0\x20", 2) + be16(1) + be16(1)},
        MalformedCase{"PointerToItself", header(1, 0) + QByteArray("\xc0\x0c", 2) + be16(1) + be16(1)},
        // Two pointers inside the first question's type and class words that
        // point at each other: each jump must go further back than the last.
        MalformedCase{"PointersThatPointAtEachOther", header(2, 0) + labels({"a"}) +
                                                          QByteArray("\xc0\x11\xc0\x0f", 4) +
                                                          QByteArray("\xc0\x0f", 2) + be16(1) + be16(1)},
        MalformedCase{"NameOf256Octets", header(1, 0) + longName(256) + be16(1) + be16(1)},
        MalformedCase{"ReservedLabelType", header(1, 0) + QByteArray("\x80x\0", 3) + be16(1) + be16(1)},
        MalformedCase{"NameLongerThan255", header(1, 0) +
                                               [] {
                                                   QByteArray n;
                                                   // Five labels of 60 letters take 5 * 61 + 1 = 306
                                                   // octets. Each label is valid on its own, so only a
                                                   // check on the whole name can refuse it.
                                                   for (int i = 0; i < 5; ++i)
                                                       n += char(60) + QByteArray(60, 'a');
                                                   return n + '\0';
                                               }() +
                                               be16(1) + be16(1)},
        MalformedCase{"AddressOfFiveBytes",
                      header(0, 1) + labels({"h", "local"}) + recordTail(mdns::TYPE_A, "\x7f\0\0\x01\x02")},
        MalformedCase{"TxtStringOverrunsItsRecord",
                      header(0, 1) + labels({"h", "local"}) + recordTail(mdns::TYPE_TXT, "\x09short")},
        MalformedCase{
            "SrvNameOverrunsItsRecord",
            header(0, 1) + labels({"h", "local"}) +
                recordTail(mdns::TYPE_SRV, QByteArray::fromHex("000000000050") + labels({"host"}).left(3))},
        MalformedCase{"RecordDataPastTheEnd", header(0, 1) + labels({"h", "local"}) +
                                                  recordTail(mdns::TYPE_A, "\x7f\0\0\x01").left(12)}),
    [](const auto& info) { return std::string(info.param.title); });

// The expected values are optional: a key without an equals sign has no value, which differs from
// a key with an empty one.
struct TxtCase {
    const char* title;
    QList<QByteArray> strings;
    ServiceInfo::Properties expected;
};
void PrintTo(const TxtCase& c, std::ostream* os) {
    *os << c.title;
}

class MdnsTxt : public ::testing::TestWithParam<TxtCase> {};

TEST_P(MdnsTxt, BecomesProperties) {
    EXPECT_EQ(mdns::parseTxt(GetParam().strings), GetParam().expected);
}

// Only the first equals sign separates, so url=a=b keeps a=b as its value. Of two strings with the
// same key the first counts, but version and Version are different keys. A string that is empty or
// has no key before the equals sign adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Strings, MdnsTxt,
    ::testing::Values(TxtCase{"KeyAndValue", {"Version=1.4.2"}, {{"Version", QByteArray("1.4.2")}}},
                      TxtCase{"KeyWithoutValue", {"flag"}, {{"flag", std::nullopt}}},
                      TxtCase{"EmptyValue", {"Version="}, {{"Version", QByteArray("")}}},
                      TxtCase{"EqualsInValue", {"url=a=b"}, {{"url", QByteArray("a=b")}}},
                      TxtCase{"FirstOccurrenceWins", {"v=1", "v=2"}, {{"v", QByteArray("1")}}},
                      TxtCase{"CaseIsKept",
                              {"version=1", "Version=2"},
                              {{"version", QByteArray("1")}, {"Version", QByteArray("2")}}},
                      TxtCase{"EmptyStringsAndKeysSkipped", {"", "=x"}, {}}),
    [](const auto& info) { return std::string(info.param.title); });

namespace {
// Builds a response with a single SRV record. A ttl of 0 turns the same record into a goodbye, so
// the data stays equal and only the lifetime differs.
mdns::Message announcement(quint32 ttl) {
    mdns::Record srv;
    srv.name = mdns::fromText(QStringLiteral("qd-dcc-1._http._tcp.local."));
    srv.type = mdns::TYPE_SRV;
    srv.cacheFlush = true;
    srv.ttl = ttl;
    srv.port = 80;
    srv.target = mdns::fromText(QStringLiteral("qd-dcc-1.local."));
    mdns::Message m;
    m.flags = mdns::FLAGS_RESPONSE;
    m.answers << srv;
    return m;
}
} // namespace

TEST(MdnsCache, AGoodbyeRemovesTheRecordAndIsReported) {
    mdns::Zeroconf zc;
    std::vector<mdns::RecordChange> changes;
    // The handler runs inside absorb(), so the number of changes can be checked straight after
    // each call without turning the event loop.
    QObject::connect(&zc, &mdns::Zeroconf::recordsChanged, [&](const QList<mdns::RecordChange>& c) {
        changes.insert(changes.end(), c.begin(), c.end());
    });
    const mdns::Name name = mdns::fromText(QStringLiteral("QD-DCC-1._http._tcp.local.")); // any case

    zc.absorb(announcement(120));
    ASSERT_EQ(zc.cached(name, mdns::TYPE_SRV).size(), 1);
    zc.absorb(announcement(120)); // a renewal with the same data is no change
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change, mdns::ServiceStateChange::Added);

    // Only the lifetime differs from the cached record. The goodbye must find it by name and data
    // and remove it at once, not merely let it expire.
    zc.absorb(announcement(0));
    EXPECT_TRUE(zc.cached(name, mdns::TYPE_SRV).isEmpty());
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].change, mdns::ServiceStateChange::Removed);
}

// Anyone on the network can answer for a service: what one service brings in
// is bounded, generously for a real decoder.
TEST(MdnsBounds, TxtKeysBeyondSixtyFourAreDropped) {
    QList<QByteArray> strings;
    // The 70 rounds give 140 strings but only 70 different keys, k0 to k69. The first 64 are kept,
    // so k63 is the last one in. If the repeats of k0 used up room, far fewer keys would fit, and
    // if they replaced its value, it would read "again".
    for (int i = 0; i < 70; ++i)
        strings << "k" + QByteArray::number(i) + "=v"
                << "k0=again"; // repeats take no room
    const ServiceInfo::Properties properties = mdns::parseTxt(strings);
    EXPECT_EQ(properties.size(), 64);
    EXPECT_TRUE(properties.contains("k63"));
    EXPECT_FALSE(properties.contains("k64"));
    EXPECT_EQ(properties.value("k0"), QByteArray("v"));
}

TEST(MdnsBounds, OnePacketWithFiveHundredAddressesGivesSixteen) {
    const mdns::Name instance = mdns::fromText(QStringLiteral("qd-dcc-1._http._tcp.local."));
    const mdns::Name host = mdns::fromText(QStringLiteral("qd-dcc-1.local."));
    // This SRV record links the service to its host name. Resolving goes from the instance over
    // the SRV target to the address records below, so their name must match that target.
    mdns::Message m = announcement(120);
    mdns::Record txt;
    txt.name = instance;
    txt.type = mdns::TYPE_TXT;
    txt.ttl = 120;
    txt.txt << "version=1.0";
    m.answers << txt;
    for (int i = 0; i < 500; ++i) {
        mdns::Record a;
        a.name = host;
        a.type = mdns::TYPE_A;
        a.ttl = 120;
        a.address = QHostAddress(QStringLiteral("127.0.%1.%2").arg(i / 250 + 1).arg(i % 250 + 1));
        m.additionals << a;
    }
    mdns::Zeroconf zc;
    zc.absorb(m);
    // The cache holds a bounded set of one name's addresses, the first heard.
    EXPECT_EQ(zc.cached(host, mdns::TYPE_A).size(), 64);

    std::optional<ServiceInfo> resolved;
    bool done = false;
    // Everything is cached, so the resolution ends from the event loop
    // without a query.
    zc.resolve(mdns::fromText(QStringLiteral("_http._tcp.local.")), instance, 1000,
               [&](std::optional<ServiceInfo> info) {
                   resolved = std::move(info);
                   done = true;
               });
    // The callback needs a running event loop and writes to the locals above. The 2 seconds bound
    // the wait, so a callback that never comes fails the next assertion instead of hanging the
    // test.
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
    ASSERT_TRUE(resolved.has_value());
    ASSERT_EQ(resolved->addresses.size(), 16);
    EXPECT_EQ(resolved->addresses.first(), "127.0.1.1");
    // First and last together show that the first 16 heard were taken and kept in order.
    EXPECT_EQ(resolved->addresses.last(), "127.0.1.16");
}
