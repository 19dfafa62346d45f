/*
 * Keeps a cache of mDNS records that age by their TTL, and resolves service instances from it.
 * Datagrams pass from the socket through parse and withLinkScope to absorb, which updates the
 * cache, emits the changes as one batch and then finishes the resolutions that have become
 * complete. A periodic timer removes expired records. Each resolution has its own timer and
 * repeats its queries with growing pauses until the cache holds enough or its deadline passes.
 * Receive times, expiry and deadlines share one clock, started in the constructor; open must
 * succeed before network traffic flows.
 */
#include "kestrovFlasher/net/mdns/zeroconf.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <algorithm>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcMdns, "kestrovFlasher.mdns")

namespace mdns {

// ---- Zeroconf: socket and cache ----------------------------------------------

namespace {
// Records of a cache-flushed set that are older than this are replaced.
constexpr qint64 kFlushGraceMs = 1000;
constexpr int kExpiryCheckMs = 1000;
// Re-queries of a resolution start at this pause and double.
constexpr int kResolveFirstRetryMs = 200;
// Room in the kernel for the answers of a whole network at once: a thousand
// decoders announcing together, or answering one browse query, send their
// datagrams within milliseconds, more than the system's usual 208 KiB holds
// while this thread takes them in. The kernel caps it at its own maximum.
constexpr int kReceiveBufferBytes = 4 << 20;
} // namespace

// The state of one resolve call, from its start until done is called. Membership in resolutions_
// means that it is still running; deadlineMs is on the cache's clock.
struct Zeroconf::Resolution {
    Name type;
    Name instance;
    qint64 deadlineMs = 0;
    int retryMs = kResolveFirstRetryMs;
    ResolveDone done;
    QTimer* timer = nullptr;
};

Zeroconf::Zeroconf(QObject* parent) : QObject(parent) {
    clock_.start();
    expiryTimer_.setInterval(kExpiryCheckMs);
    connect(&expiryTimer_, &QTimer::timeout, this, &Zeroconf::expire);
    connect(&socket_, &QUdpSocket::readyRead, this, &Zeroconf::readPending);
}

Zeroconf::~Zeroconf() = default;

namespace {
// The interfaces mDNS runs on: up, multicast-capable, with an IPv4 address.
QList<QNetworkInterface> multicastInterfaces() {
    QList<QNetworkInterface> result;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : all) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::CanMulticast))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                result << iface;
                // One IPv4 address is enough; without the break an interface with two of them
                // would be listed twice.
                break;
            }
    }
    return result;
}
} // namespace

void Zeroconf::open() {
    if (!socket_.bind(QHostAddress::AnyIPv4, PORT,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        throw std::runtime_error("Cannot bind the mDNS port: " + socket_.errorString().toStdString());
    // Join on every suitable interface, so a machine with several networks
    // hears all of them; without any, the system's default choice.
    for (const QNetworkInterface& iface : multicastInterfaces())
        if (socket_.joinMulticastGroup(GROUP_V4, iface))
            interfaces_ << iface;
    if (interfaces_.isEmpty() && !socket_.joinMulticastGroup(GROUP_V4))
        throw std::runtime_error("Cannot join the mDNS group: " + socket_.errorString().toStdString());
    // mDNS packets are sent with an IP TTL of 255. Loopback lets responders on this same machine
    // hear the queries.
    socket_.setSocketOption(QAbstractSocket::MulticastTtlOption, 255);
    socket_.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    // The system may grant less without reporting an error, so the size is read back. A smaller
    // buffer is logged and accepted.
    const int granted = socket_.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    if (granted < kReceiveBufferBytes)
        qCDebug(lcMdns) << "The system gives the mDNS socket" << granted << "bytes of receive buffer, not"
                        << kReceiveBufferBytes
                        << "(net.core.rmem_max): of many decoders announcing at once some are only found "
                           "by later queries";
    expiryTimer_.start();
}

// Multicast leaves through one interface at a time, so the message is encoded once and written
// once per joined interface. A failed write is logged and the remaining interfaces still get
// theirs.
void Zeroconf::send(const Message& message) {
    const QByteArray bytes = encode(message);
    auto write = [&] {
        if (socket_.writeDatagram(bytes, GROUP_V4, PORT) != bytes.size())
            qCWarning(lcMdns).noquote() << "Cannot send an mDNS query:" << socket_.errorString();
    };
    if (interfaces_.isEmpty())
        return write();
    for (const QNetworkInterface& iface : interfaces_) {
        socket_.setMulticastInterface(iface);
        write();
    }
}

QString Zeroconf::cacheKey(const Name& name, quint16 type) {
    return nameKey(name) + QLatin1Char('/') + QString::number(type);
}

void Zeroconf::readPending() {
    // Drained in a loop, since one readyRead may stand for several datagrams. Each is taken off
    // the socket before it is judged, so skipping one cannot stall the loop.
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        // Multicast responses come from port 5353; anything else is no peer's answer.
        if (datagram.senderPort() != PORT)
            continue;
        const auto message = parse(datagram.data());
        if (!message) {
            qCDebug(lcMdns) << "Malformed mDNS packet from" << datagram.senderAddress();
            continue;
        }
        // Flags 0x8400 give opcode 0 and rcode 0 and are taken; 0x8403 has rcode 3 and is ignored.
        // Queries, including this socket's own looped back, fail the response test.
        const quint16 opcode = (message->flags >> 11) & 0xF;
        const quint16 rcode = message->flags & 0xF;
        if (message->isResponse() && opcode == 0 && rcode == 0)
            absorb(withLinkScope(*message, datagram.interfaceIndex()));
    }
}

// A link-local IPv6 address is only usable together with its link: the
// interface the answer arrived on becomes its scope ("fe80::1%eth0").
Message Zeroconf::withLinkScope(Message message, uint interfaceIndex) {
    const QString scope = interfaceIndex
                              ? QNetworkInterface::interfaceNameFromIndex(static_cast<int>(interfaceIndex))
                              : QString();
    if (scope.isEmpty())
        return message;
    // Covers the two sections that absorb stores. An address that already has a scope keeps it.
    for (auto* list : {&message.answers, &message.additionals})
        for (Record& r : *list)
            if (r.type == TYPE_AAAA && r.address.isLinkLocal() && r.address.scopeId().isEmpty())
                r.address.setScopeId(scope);
    return message;
}

void Zeroconf::absorb(const Message& message) {
    const qint64 now = nowMs();
    QList<QString> flushed;
    QList<RecordChange> changes;
    for (const auto* list : {&message.answers, &message.additionals})
        for (const Record& r : *list)
            if (r.cls == CLASS_IN)
                store(r, now, flushed, changes);
    if (!changes.isEmpty())
        emit recordsChanged(changes);
    // A resolution may be complete now.
    const auto pending = resolutions_;
    // Goes over a copy, because advance removes finished resolutions and done may run code that
    // changes the list; contains skips those that ended meanwhile. collect is asked first, since
    // advance on an incomplete one would send another query and double its pause for each
    // response.
    for (const auto& resolution : pending)
        if (resolutions_.contains(resolution) && collect(*resolution))
            advance(resolution);
}

void Zeroconf::store(const Record& r, qint64 now, QList<QString>& flushed, QList<RecordChange>& changes) {
    const QString key = cacheKey(r.name, r.type);
    // Creates an empty set when the key is new, even for a goodbye that matches nothing; expire
    // clears such sets away.
    QList<CachedRecord>& entries = cache_[key];
    if (r.ttl == 0) { // goodbye
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].record.sameData(r)) {
                // The change carries the cached record, not the goodbye, whose TTL is zero.
                changes << RecordChange{entries.takeAt(i).record, ServiceStateChange::Removed};
                break;
            }
        return;
    }
    // Runs for the first flushing record of a set in each message. An entry with other data heard
    // 1500 ms ago goes, one heard 400 ms ago stays, as a set may arrive spread over several
    // packets. The loop runs backwards because takeAt shifts later entries.
    if (r.cacheFlush && !flushed.contains(key)) {
        flushed << key;
        for (int i = entries.size() - 1; i >= 0; --i)
            if (!entries[i].record.sameData(r) && now - entries[i].receivedMs > kFlushGraceMs)
                changes << RecordChange{entries.takeAt(i).record, ServiceStateChange::Removed};
    }
    // Known data only has its lifetime renewed and is not reported as a change. This comes before
    // the size check, so a full set can still be refreshed.
    for (CachedRecord& e : entries)
        if (e.record.sameData(r)) {
            e.record.ttl = r.ttl;
            e.receivedMs = now;
            // A TTL of 120 heard at 5000 ms expires at 125000 ms. The cast comes before the
            // multiplication, which in 32 bits would wrap for a TTL above 4294967 seconds.
            e.expiresMs = now + qint64(r.ttl) * 1000;
            return;
        }
    const int bound = r.type == TYPE_PTR ? MAX_INSTANCES_PER_TYPE : MAX_RECORDS_PER_SET;
    if (entries.size() >= bound) {
        qCDebug(lcMdns).noquote() << "Dropping a record of" << toText(r.name) << ": its set holds" << bound
                                  << "already";
        return;
    }
    entries << CachedRecord{r, now, now + qint64(r.ttl) * 1000};
    changes << RecordChange{r, ServiceStateChange::Added};
}

// Removal can lag up to a check interval behind the expiry time. cached compares the times itself,
// so the lag shows only in when Removed is signalled.
void Zeroconf::expire() {
    const qint64 now = nowMs();
    QList<RecordChange> changes;
    for (auto it = cache_.begin(); it != cache_.end();) {
        QList<CachedRecord>& entries = it.value();
        for (int i = entries.size() - 1; i >= 0; --i)
            if (entries[i].expiresMs <= now)
                changes << RecordChange{entries.takeAt(i).record, ServiceStateChange::Removed};
        it = entries.isEmpty() ? cache_.erase(it) : std::next(it);
    }
    if (!changes.isEmpty())
        emit recordsChanged(changes);
}

QList<Record> Zeroconf::cached(const Name& name, quint16 type) const {
    QList<Record> result;
    const qint64 now = nowMs();
    // Oldest received first, so the last of a set is the one heard last.
    auto take = [&](QList<CachedRecord> entries) {
        // A refresh changes receivedMs without moving the entry, so stored order is not the order
        // of hearing. Records of one message share the same time; the stable sort keeps them in
        // stored order.
        std::stable_sort(entries.begin(), entries.end(), [](const CachedRecord& a, const CachedRecord& b) {
            return a.receivedMs < b.receivedMs;
        });
        for (const CachedRecord& e : entries)
            if (e.expiresMs > now) {
                Record r = e.record;
                // Callers get the remaining lifetime in whole seconds, rounded down: 1500 ms left
                // gives 1, and 900 ms gives 0 although the record is still valid.
                r.ttl = static_cast<quint32>((e.expiresMs - now) / 1000);
                result << r;
            }
    };
    // ANY covers these five types only, and the result is ordered by time within each type, not
    // across them.
    if (type == TYPE_ANY) {
        for (quint16 t : {TYPE_A, TYPE_PTR, TYPE_TXT, TYPE_AAAA, TYPE_SRV})
            take(cache_.value(cacheKey(name, t)));
    } else {
        take(cache_.value(cacheKey(name, type)));
    }
    return result;
}

double Zeroconf::remainingShare(const Record& record) const {
    const qint64 now = nowMs();
    // Found by data, and measured against the cached entry's full TTL rather than the one in the
    // argument, which cached has already lowered. With a TTL of 120 and 30 s left the share is
    // 0.25; an unknown record gives 0 like an expired one.
    for (const CachedRecord& e : cache_.value(cacheKey(record.name, record.type)))
        if (e.record.sameData(record) && e.record.ttl > 0)
            return std::max<double>(0.0, double(e.expiresMs - now) / (double(e.record.ttl) * 1000.0));
    return 0.0;
}

void Zeroconf::resolve(const Name& type, const Name& instance, int timeoutMs, ResolveDone done) {
    auto resolution = std::make_shared<Resolution>();
    resolution->type = type;
    resolution->instance = instance;
    resolution->deadlineMs = nowMs() + timeoutMs;
    resolution->done = std::move(done);
    resolution->timer = new QTimer(this);
    resolution->timer->setSingleShot(true);
    // The handler holds a weak pointer so that the timer does not keep a finished resolution and
    // its callback alive.
    std::weak_ptr<Resolution> weak = resolution;
    connect(resolution->timer, &QTimer::timeout, this, [this, weak] {
        if (auto r = weak.lock())
            advance(r);
    });
    resolutions_ << resolution;
    // Looked at from the event loop, so that done never runs inside the caller.
    resolution->timer->start(0);
}

// One step of a resolution: finish it, give up, or ask for what is missing.
void Zeroconf::advance(const std::shared_ptr<Resolution>& resolution) {
    // Taken off the list before done runs, so a callback that calls back into this object cannot
    // finish it twice. The caller must hold its own shared pointer, not a reference into
    // resolutions_, or the removal could destroy the resolution in use. deleteLater is needed
    // because this may run inside the timer's own timeout.
    auto finish = [&](std::optional<ServiceInfo> info) {
        resolutions_.removeAll(resolution);
        resolution->timer->stop();
        resolution->timer->deleteLater();
        resolution->done(std::move(info));
    };
    // The cache comes before the deadline: a known service finishes without a query, and data
    // present at the last moment still counts.
    if (auto info = collect(*resolution))
        return finish(std::move(info));
    const qint64 now = nowMs();
    if (now >= resolution->deadlineMs)
        return finish(std::nullopt);

    Message query;
    const QList<Record> srv = cached(resolution->instance, TYPE_SRV);
    if (srv.isEmpty())
        query.questions << Question{resolution->instance, TYPE_SRV};
    if (cached(resolution->instance, TYPE_TXT).isEmpty())
        query.questions << Question{resolution->instance, TYPE_TXT};
    // The host is known only from the SRV record, so a first round without one asks for SRV and
    // TXT, and a later round for the addresses.
    if (!srv.isEmpty()) {
        query.questions << Question{srv.last().target, TYPE_A} << Question{srv.last().target, TYPE_AAAA};
    }
    send(query);
    // Capped so that the last step falls on the deadline. With a timeout of 1000 ms, queries go
    // out at about 0, 200 and 600 ms, and the step at 1000 ms gives up.
    const qint64 wait = std::min<qint64>(resolution->retryMs, resolution->deadlineMs - now);
    resolution->retryMs *= 2;
    resolution->timer->start(static_cast<int>(std::max<qint64>(wait, 1)));
}

std::optional<ServiceInfo> Zeroconf::collect(const Resolution& resolution) const {
    const QList<Record> srv = cached(resolution.instance, TYPE_SRV);
    const QList<Record> txt = cached(resolution.instance, TYPE_TXT);
    if (srv.isEmpty() || txt.isEmpty())
        return std::nullopt;
    // The latest of each set is the one in force.
    const Record& service = srv.last();
    ServiceInfo info;
    // Addresses are looked up under the SRV target, not the instance name. IPv4 comes first, so it
    // is not crowded out by the limit; link-local IPv6 text includes the scope, as in
    // fe80::1%eth0.
    for (quint16 t : {TYPE_A, TYPE_AAAA})
        for (const Record& a : cached(service.target, t))
            if (info.addresses.size() < MAX_SERVICE_ADDRESSES)
                info.addresses << a.address.toString();
    if (info.addresses.isEmpty())
        return std::nullopt;
    info.type = toText(resolution.type);
    info.name = toText(resolution.instance);
    info.server = toText(service.target);
    info.port = service.port;
    info.properties = parseTxt(txt.last().txt);
    return info;
}

} // namespace mdns
