#include "MdnsResponder.h"

#include <QNetworkInterface>

#include <QNetworkDatagram>
#include <QTimer>
#include <QtEndian>
#include <functional>
#include <stdexcept>
#include <utility>

namespace virtualdecoder {

namespace {

constexpr quint16 kPort = 5353;
constexpr int kRepeatAnnouncementMs = 1000;
// A query marked truncated is followed by more known answers within this.
constexpr quint16 kTruncated = 0x0200;
constexpr int kKnownAnswerWaitMs = 450;
// The largest mDNS message: 9000 bytes with the IPv4 and UDP headers.
constexpr int kMaxPacketBytes = 9000 - 20 - 8;
const QHostAddress kGroup(QStringLiteral("224.0.0.251"));
constexpr quint16 T_A = 1, T_PTR = 12, T_TXT = 16, T_AAAA = 28, T_SRV = 33, T_ANY = 255;
const QString kServicesMeta = QStringLiteral("_services._dns-sd._udp.local.");

QString key(const QString& name) {
    QString k = name.toLower();
    if (!k.endsWith(QLatin1Char('.')))
        k += QLatin1Char('.');
    return k;
}

QByteArray txtData(const QList<QByteArray>& txt) {
    QByteArray data;
    for (const QByteArray& s : txt) {
        data.append(static_cast<char>(qMin(s.size(), 255)));
        data.append(s.left(255));
    }
    if (data.isEmpty())
        data.append('\0');
    return data;
}

QByteArray srvPrefix(quint16 port) {
    QByteArray b(6, '\0');
    qToBigEndian(port, b.data() + 4);
    return b;
}

QByteArray addressData(const QHostAddress& a) {
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        QByteArray b(4, '\0');
        qToBigEndian(a.toIPv4Address(), b.data());
        return b;
    }
    const Q_IPV6ADDR v6 = a.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(v6.c), 16);
}

quint16 addressType(const QHostAddress& a) {
    return a.protocol() == QAbstractSocket::IPv4Protocol ? T_A : T_AAAA;
}

// The records of one service; `section` chooses answer or additional.
using Add = void (dns::PacketBuilder::*)(const dns::Name&, quint16, quint32, bool, const QByteArray&,
                                         const dns::Name&);

void addSrvTxt(dns::PacketBuilder& b, Add add, const MdnsService& s, quint32 ttl, bool srv, bool txt) {
    if (srv)
        (b.*add)(s.fullName(), T_SRV, ttl, true, srvPrefix(s.port), s.hostName());
    if (txt)
        (b.*add)(s.fullName(), T_TXT, ttl, true, txtData(s.txt), {});
}

void addAddresses(dns::PacketBuilder& b, Add add, const MdnsService& s, quint32 ttl, quint16 only = T_ANY) {
    for (const QHostAddress& a : s.addresses)
        if (only == T_ANY || only == addressType(a))
            (b.*add)(s.hostName(), addressType(a), ttl, true, addressData(a), {});
}

// Whether the query already lists this PTR with at least half its lifetime.
bool knownAnswer(const dns::Packet& query, const MdnsService& s) {
    for (const dns::Answer& a : query.answers)
        if (a.type == T_PTR && a.name == key(s.type) && a.rdataName == key(s.fullName()) &&
            a.ttl >= s.ttl / 2)
            return true;
    return false;
}

} // namespace

MdnsResponder::MdnsResponder(QObject* parent) : QObject(parent) {
    connect(&socket_, &QUdpSocket::readyRead, this, &MdnsResponder::readPending);
}

MdnsResponder::~MdnsResponder() = default;

bool MdnsResponder::open(QString* error) {
    const bool ok = socket_.bind(QHostAddress::AnyIPv4, kPort,
                                 QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) &&
                    socket_.joinMulticastGroup(kGroup);
    if (!ok && error)
        *error = socket_.errorString();
    if (ok) {
        socket_.setSocketOption(QAbstractSocket::MulticastTtlOption, 255);
        socket_.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        // One responder stands in for up to a thousand decoders and hears
        // every announcement it sends: room for those and the queries.
        socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
    }
    return ok;
}

namespace {
// An address assigned to the loopback interface (a link-local address a test
// added to lo, for instance): it is of this machine and goes nowhere else.
bool onLoopbackInterface(const QHostAddress& address) {
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!(iface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        // Compared without the scope id, which only names the interface.
        const auto bare = [](const QHostAddress& a) {
            return QHostAddress(a.toString().section(QLatin1Char('%'), 0, 0));
        };
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            if (bare(entry.ip()) == bare(address))
                return true;
    }
    return false;
}
} // namespace

int MdnsResponder::find(const QString& instance) const {
    for (int i = 0; i < services_.size(); ++i)
        if (services_[i].instance.compare(instance, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void MdnsResponder::addService(const MdnsService& service) {
    for (const QHostAddress& a : service.addresses)
        if (!a.isLoopback() && !onLoopbackInterface(a))
            throw std::invalid_argument(
                "the virtual decoder advertises addresses of the loopback interface only");
    const int at = find(service.instance);
    if (at >= 0)
        services_[at] = service;
    else
        services_ << service;
    sendAll(service, service.ttl);
    // A responder announces a new service twice, a second apart.
    QTimer::singleShot(kRepeatAnnouncementMs, this,
                       [this, instance = service.instance] { announce(instance); });
}

void MdnsResponder::updateTxt(const QString& instance, const QList<QByteArray>& txt) {
    const int at = find(instance);
    if (at < 0)
        return;
    services_[at].txt = txt;
    sendAll(services_[at], services_[at].ttl);
}

void MdnsResponder::announce(const QString& instance) {
    const int at = find(instance);
    if (at >= 0)
        sendAll(services_[at], services_[at].ttl);
}

void MdnsResponder::goodbye(const QString& instance) {
    const int at = find(instance);
    if (at < 0)
        return;
    sendAll(services_[at], 0);
    services_.removeAt(at);
}

void MdnsResponder::goodbyeAll() {
    while (!services_.isEmpty())
        goodbye(services_.first().instance);
}

void MdnsResponder::sendAll(const MdnsService& s, quint32 ttl) {
    dns::PacketBuilder b(0, 0x8400);
    b.answer(s.type, T_PTR, ttl, false, {}, s.fullName());
    addSrvTxt(b, &dns::PacketBuilder::answer, s, ttl, true, true);
    addAddresses(b, &dns::PacketBuilder::answer, s, ttl);
    send(b.finish(), kGroup, kPort);
}

void MdnsResponder::send(const QByteArray& packet, const QHostAddress& to, quint16 port) {
    if (!to.isLoopback() && to != kGroup)
        return; // never anywhere but this machine
    if (socket_.writeDatagram(packet, to, port) == packet.size())
        ++responses_;
}

void MdnsResponder::readPending() {
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        const auto packet = dns::parse(datagram.data());
        if (!packet) {
            ++malformed_;
            continue;
        }
        const quint16 opcode = (packet->flags >> 11) & 0xF;
        // Multicast over loopback arrives with the unspecified source address:
        // the sender is on this machine.
        QHostAddress from = datagram.senderAddress();
        if (from == QHostAddress(QHostAddress::AnyIPv4))
            from = QHostAddress(QHostAddress::LocalHost);
        if ((packet->flags & 0x8000) == 0 && opcode == 0)
            takeQuery(*packet, from, static_cast<quint16>(datagram.senderPort()));
    }
}

void MdnsResponder::takeQuery(const dns::Packet& packet, const QHostAddress& sender, quint16 port) {
    const QString source = sender.toString() + QLatin1Char(':') + QString::number(port);
    const bool truncated = packet.flags & kTruncated;
    if (held_.contains(source) && packet.questions.isEmpty()) { // more known answers
        held_[source].query.answers += packet.answers;
        if (!truncated)
            release(source);
        return;
    }
    release(source); // a new query: the held one is answered first
    if (!truncated)
        return handleQuery(packet, sender, port);
    const int generation = ++generation_;
    held_.insert(source, Held{packet, sender, port, generation});
    QTimer::singleShot(kKnownAnswerWaitMs, this, [this, source, generation] {
        // What has arrived meanwhile first: the rest may be waiting behind a
        // busy event loop.
        readPending();
        if (held_.value(source).generation == generation)
            release(source);
    });
}

void MdnsResponder::release(const QString& source) {
    const auto it = held_.find(source);
    if (it == held_.end())
        return;
    const Held held = it.value();
    held_.erase(it);
    handleQuery(held.query, held.sender, held.port);
}

void MdnsResponder::handleQuery(const dns::Packet& query, const QHostAddress& sender, quint16 port) {
    queries_ << query;
    // A querier that does not use port 5353 gets a unicast answer with its id.
    const bool legacy = port != kPort;
    const auto cap = [legacy](quint32 ttl) { return legacy ? qMin<quint32>(ttl, 10) : ttl; };

    // What each question asks of each service: answers, and which records go
    // along as additionals.
    struct Part {
        std::function<void(dns::PacketBuilder&)> answer;
        const MdnsService* withSrv = nullptr;       // PTR answered: SRV, TXT, addresses
        const MdnsService* withAddresses = nullptr; // SRV answered: addresses
    };
    QList<Part> parts;
    for (const dns::Question& q : query.questions) {
        for (const MdnsService& s : services_) {
            const MdnsService* sp = &s;
            if (q.name == kServicesMeta && (q.type == T_PTR || q.type == T_ANY)) {
                parts << Part{[sp, cap](dns::PacketBuilder& b) {
                    b.answer(kServicesMeta, T_PTR, cap(sp->ttl), false, {}, sp->type);
                }};
            } else if (q.name == key(s.type) && (q.type == T_PTR || q.type == T_ANY)) {
                if (knownAnswer(query, s))
                    continue;
                parts << Part{[sp, cap](dns::PacketBuilder& b) {
                                  b.answer(sp->type, T_PTR, cap(sp->ttl), false, {}, sp->fullName());
                              },
                              sp};
            } else if (q.name == key(s.fullName())) {
                const bool srv = q.type == T_SRV || q.type == T_ANY;
                const bool txt = q.type == T_TXT || q.type == T_ANY;
                if (!srv && !txt)
                    continue;
                parts << Part{[sp, cap, srv, txt](dns::PacketBuilder& b) {
                                  addSrvTxt(b, &dns::PacketBuilder::answer, *sp, cap(sp->ttl), srv, txt);
                              },
                              nullptr, srv ? sp : nullptr};
            } else if (q.name == key(s.hostName()) &&
                       (q.type == T_A || q.type == T_AAAA || q.type == T_ANY)) {
                const quint16 only = q.type;
                parts << Part{[sp, cap, only](dns::PacketBuilder& b) {
                    addAddresses(b, &dns::PacketBuilder::answer, *sp, cap(sp->ttl), only);
                }};
            }
        }
    }

    // The packet of parts [from, to): their answers, then the additionals.
    const auto build = [&](int from, int to) {
        dns::PacketBuilder b(legacy ? query.id : 0, 0x8400);
        if (legacy)
            for (const dns::Question& q : query.questions)
                b.question(q.name, q.type);
        QList<const MdnsService*> withSrv, withAddresses;
        for (int i = from; i < to; ++i) {
            const int before = b.answerCount();
            parts[i].answer(b);
            if (b.answerCount() == before)
                continue;
            if (parts[i].withSrv && !withSrv.contains(parts[i].withSrv))
                withSrv << parts[i].withSrv;
            if (parts[i].withAddresses && !withAddresses.contains(parts[i].withAddresses))
                withAddresses << parts[i].withAddresses;
        }
        for (const MdnsService* s : withSrv) {
            addSrvTxt(b, &dns::PacketBuilder::additional, *s, cap(s->ttl), true, true);
            if (!withAddresses.contains(s))
                withAddresses << s;
        }
        for (const MdnsService* s : withAddresses)
            addAddresses(b, &dns::PacketBuilder::additional, *s, cap(s->ttl));
        return std::make_pair(b.finish(), b.answerCount());
    };
    // A responder keeps each packet within the size every mDNS host takes,
    // and sends what does not fit in further packets, so an answer about many
    // services never exceeds what one datagram can carry.
    int answers = 0;
    for (int from = 0; from < parts.size();) {
        int to = from + 1;
        auto packet = build(from, to);
        while (to < parts.size()) {
            auto bigger = build(from, to + 1);
            if (bigger.first.size() > kMaxPacketBytes)
                break;
            packet = std::move(bigger);
            ++to;
        }
        if (packet.second > 0) {
            answers += packet.second;
            send(packet.first, legacy ? sender : kGroup, legacy ? port : kPort);
        }
        from = to;
    }
    emit queryHandled(answers);
}

} // namespace virtualdecoder
