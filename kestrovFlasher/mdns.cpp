/*
 * Finds services on the local network over multicast DNS. Datagrams arriving at the Zeroconf
 * socket are parsed, filtered and stored in a cache with expiry times, and the resulting changes
 * are emitted as one list. ServiceBrowser turns those lists into added, removed and updated
 * reports for its handler and keeps asking for its type, while resolutions watch the same cache
 * until host, port, text and address are known. Everything is driven by the event loop through
 * socket and timer signals, and open() must succeed before queries can travel.
 */
#include "kestrovFlasher/mdns.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcMdns, "kestrovFlasher.mdns")

namespace mdns {

// ---- names ---------------------------------------------------------------

QString toText(const Name& name) {
    QString text;
    for (const QString& label : name) {
        QString escaped = label;
        // Backslashes go first, otherwise those added for the dots would be doubled. The label
        // "My.Board" becomes "My\.Board", so its dot is not taken for a label border.
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('.'), QStringLiteral("\\."));
        text += escaped + QLatin1Char('.');
    }
    return text.isEmpty() ? QStringLiteral(".") : text;
}

// Reverses toText. Empty labels are dropped, so "_http._tcp.local" and "_http._tcp.local." give
// the same three labels.
Name fromText(const QString& text) {
    Name name;
    QString label;
    bool escape = false;
    for (const QChar c : text) {
        if (escape) {
            label += c;
            escape = false;
        } else if (c == QLatin1Char('\\')) {
            escape = true;
        } else if (c == QLatin1Char('.')) {
            if (!label.isEmpty())
                name << label;
            label.clear();
        } else {
            label += c;
        }
    }
    if (!label.isEmpty())
        name << label;
    return name;
}

// DNS names compare without regard to case, so lookups and comparisons use this form while the
// Name itself keeps its spelling for display.
QString nameKey(const Name& name) {
    return toText(name).toLower();
}

// The lifetime and the cache-flush bit are left out on purpose: a repeated announcement must match
// its cached copy to be taken as a refresh instead of a new record.
bool Record::sameData(const Record& other) const {
    if (type != other.type || cls != other.cls || nameKey(name) != nameKey(other.name))
        return false;
    switch (type) {
    case TYPE_PTR:
        return nameKey(target) == nameKey(other.target);
    case TYPE_SRV:
        return nameKey(target) == nameKey(other.target) && port == other.port && priority == other.priority &&
               weight == other.weight;
    case TYPE_TXT:
        return txt == other.txt;
    case TYPE_A:
    case TYPE_AAAA:
        return address == other.address;
    default:
        return rdata == other.rdata;
    }
}

// ---- wire format ------------------------------------------------------------

namespace {

// Six 16-bit fields: id, flags and the four section counts.
constexpr int kHeaderSize = 12;
// Counts the length bytes and the closing zero byte as well as the text.
constexpr int kMaxNameLength = 255;
// Six bits are left for the length, because the top two bits of that byte mark pointers.
constexpr int kMaxLabelLength = 63;

// Walks a datagram with bounds checks. A failed read returns false and leaves the position where
// it was, so callers can chain reads with || and give up at the first failure.
class Reader {
public:
    explicit Reader(const QByteArray& data) : d_(data) {}

    bool u8(quint8& v) {
        if (pos_ + 1 > d_.size())
            return false;
        v = static_cast<quint8>(d_[pos_++]);
        return true;
    }
    bool u16(quint16& v) {
        if (pos_ + 2 > d_.size())
            return false;
        v = qFromBigEndian<quint16>(d_.constData() + pos_);
        pos_ += 2;
        return true;
    }
    bool u32(quint32& v) {
        if (pos_ + 4 > d_.size())
            return false;
        v = qFromBigEndian<quint32>(d_.constData() + pos_);
        pos_ += 4;
        return true;
    }
    bool bytes(int n, QByteArray& out) {
        if (n < 0 || pos_ + n > d_.size())
            return false;
        out = d_.mid(pos_, n);
        pos_ += n;
        return true;
    }
    // A possibly compressed name. Pointers must point before the label that
    // holds them, so they cannot loop.
    bool name(Name& out) {
        out.clear();
        // Walks on its own, so pos_ moves only once the name has been read to its end.
        int at = pos_;
        int end = -1;  // where reading goes on after the first pointer
        // Starts at one for the closing zero byte.
        int length = 1;
        int limit = at;  // a pointer must point before this
        for (;;) {
            if (at >= d_.size())
                return false;
            const quint8 len = static_cast<quint8>(d_[at]);
            // Two set top bits announce a 14-bit offset from the start of the message: the bytes
            // C0 0C point to 12, the first byte after the header.
            if ((len & 0xC0) == 0xC0) {
                if (at + 2 > d_.size())
                    return false;
                const int target = ((len & 0x3F) << 8) | static_cast<quint8>(d_[at + 1]);
                // The limit falls with each jump. A name starting at 40 may jump to 12, and a
                // further pointer must then go below 12, so the walk must end.
                if (target >= limit)
                    return false;
                // Only the first pointer counts here, because the field after the name follows
                // those two bytes, wherever later jumps lead.
                if (end < 0)
                    end = at + 2;
                at = target;
                limit = target;
                continue;
            }
            if (len & 0xC0)
                return false;  // reserved label types
            if (len == 0) {
                pos_ = end >= 0 ? end : at + 1;
                return true;
            }
            if (at + 1 + len > d_.size())
                return false;
            length += len + 1;
            if (length > kMaxNameLength)
                return false;
            out << QString::fromUtf8(d_.constData() + at + 1, len);
            at += 1 + len;
        }
    }
    int pos() const { return pos_; }
    void seek(int p) { pos_ = p; }

private:
    // A reference, so the datagram must outlive the reader.
    const QByteArray& d_;
    int pos_ = 0;
};

bool readRecord(Reader& in, Record& r) {
    quint16 cls = 0, rdlength = 0;
    if (!in.name(r.name) || !in.u16(r.type) || !in.u16(cls) || !in.u32(r.ttl) || !in.u16(rdlength))
        return false;
    // mDNS uses the top bit of the class as the cache-flush mark: 0x8001 is class 1 with flush
    // set. It is split off so that classes compare cleanly.
    r.cacheFlush = cls & 0x8000;
    r.cls = cls & 0x7FFF;
    const int start = in.pos();
    const int end = start + rdlength;
    switch (r.type) {
    case TYPE_A: {
        QByteArray raw;
        if (rdlength != 4 || !in.bytes(4, raw))
            return false;
        // QHostAddress takes an IPv4 number in host order, hence the conversion; the IPv6
        // constructor below takes the bytes as they stand.
        r.address = QHostAddress(qFromBigEndian<quint32>(raw.constData()));
        break;
    }
    case TYPE_AAAA: {
        QByteArray raw;
        if (rdlength != 16 || !in.bytes(16, raw))
            return false;
        r.address = QHostAddress(reinterpret_cast<const quint8*>(raw.constData()));
        break;
    }
    case TYPE_PTR:
        // The name may continue through a pointer outside this record's data. The reader still
        // resumes right behind the pointer, so the length check at the end holds.
        if (!in.name(r.target))
            return false;
        break;
    case TYPE_SRV:
        if (!in.u16(r.priority) || !in.u16(r.weight) || !in.u16(r.port) || !in.name(r.target))
            return false;
        break;
    case TYPE_TXT:
        // Each string has its own length byte and may not run past the record. A single zero byte
        // yields one empty string, zero length yields none.
        while (in.pos() < end) {
            quint8 len = 0;
            QByteArray s;
            if (!in.u8(len) || in.pos() + len > end || !in.bytes(len, s))
                return false;
            r.txt << s;
        }
        break;
    default:
        // Unknown types are kept raw, which moves the reader to the next record and lets sameData
        // compare them.
        if (!in.bytes(rdlength, r.rdata))
            return false;
    }
    // The data must fill its length exactly.
    return in.pos() == end;
}

// Builds a message in one buffer and remembers where name suffixes were written, so that later
// names can point back to them.
class Writer {
public:
    void u16(quint16 v) {
        char b[2];
        qToBigEndian(v, b);
        out_.append(b, 2);
    }
    void u32(quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        out_.append(b, 4);
    }
    void name(const Name& name) {
        for (int i = 0; i < name.size(); ++i) {
            // Looks for the longest suffix already written. With "_http._tcp.local" at offset 12,
            // the name "a._http._tcp.local" takes the label "a" and then C0 0C.
            const QString suffix = nameKey(name.mid(i));
            const auto known = offsets_.constFind(suffix);
            if (known != offsets_.constEnd()) {
                // A pointer ends the name, so no zero byte follows it.
                u16(static_cast<quint16>(0xC000 | *known));
                return;
            }
            // Offsets beyond the 14 bits of a pointer could not be referred to, so they are not
            // remembered.
            if (out_.size() < 0x3FFF)
                offsets_.insert(suffix, out_.size());
            const QByteArray label = name[i].toUtf8().left(kMaxLabelLength);
            out_.append(static_cast<char>(label.size()));
            out_.append(label);
        }
        out_.append('\0');
    }
    void record(const Record& r) {
        name(r.name);
        u16(r.type);
        u16(static_cast<quint16>(r.cls | (r.cacheFlush ? 0x8000 : 0)));
        u32(r.ttl);
        // The data length is unknown until names have been compressed, so a zero holds its place
        // and is overwritten at the end. Counting starts behind that field.
        const int lengthAt = out_.size();
        u16(0);
        const int start = out_.size();
        switch (r.type) {
        case TYPE_A:
            u32(r.address.toIPv4Address());
            break;
        case TYPE_AAAA: {
            const Q_IPV6ADDR a = r.address.toIPv6Address();
            out_.append(reinterpret_cast<const char*>(a.c), 16);
            break;
        }
        case TYPE_PTR:
            name(r.target);
            break;
        case TYPE_SRV:
            u16(r.priority);
            u16(r.weight);
            u16(r.port);
            name(r.target);
            break;
        case TYPE_TXT:
            for (const QByteArray& s : r.txt) {
                const QByteArray part = s.left(255);
                out_.append(static_cast<char>(part.size()));
                out_.append(part);
            }
            // A TXT record needs at least one string, so an empty list is sent as a single empty
            // one.
            if (r.txt.isEmpty())
                out_.append('\0');
            break;
        default:
            out_.append(r.rdata);
        }
        qToBigEndian(static_cast<quint16>(out_.size() - start), out_.data() + lengthAt);
    }
    QByteArray& bytes() { return out_; }

private:
    QByteArray out_;
    QHash<QString, int> offsets_;
};

}  // namespace

std::optional<Message> parse(const QByteArray& datagram) {
    // With the whole header present the six reads below cannot fail, so their results are not
    // looked at.
    if (datagram.size() < kHeaderSize)
        return std::nullopt;
    Reader in(datagram);
    Message m;
    quint16 qd = 0, an = 0, ns = 0, ar = 0;
    in.u16(m.id);
    in.u16(m.flags);
    in.u16(qd);
    in.u16(an);
    in.u16(ns);
    in.u16(ar);
    for (int i = 0; i < qd; ++i) {
        Question q;
        quint16 cls = 0;
        if (!in.name(q.name) || !in.u16(q.type) || !in.u16(cls))
            return std::nullopt;
        // In a question, the top class bit asks for a unicast reply instead of marking a cache
        // flush.
        q.unicastResponse = cls & 0x8000;
        q.cls = cls & 0x7FFF;
        m.questions << q;
    }
    const std::pair<QList<Record>*, int> sections[] = {{&m.answers, an}, {&m.authorities, ns}, {&m.additionals, ar}};
    for (const auto& [list, count] : sections) {
        for (int i = 0; i < count; ++i) {
            Record r;
            // After a bad record the start of the next one is unknown, so the whole message is
            // given up. A count larger than the records present ends here too.
            if (!readRecord(in, r))
                return std::nullopt;
            *list << r;
        }
    }
    return m;
}

QByteArray encode(const Message& m) {
    Writer out;
    out.u16(m.id);
    out.u16(m.flags);
    out.u16(static_cast<quint16>(m.questions.size()));
    out.u16(static_cast<quint16>(m.answers.size()));
    out.u16(static_cast<quint16>(m.authorities.size()));
    out.u16(static_cast<quint16>(m.additionals.size()));
    for (const Question& q : m.questions) {
        out.name(q.name);
        out.u16(q.type);
        out.u16(static_cast<quint16>(q.cls | (q.unicastResponse ? 0x8000 : 0)));
    }
    // The sections must follow the order of the counts written above, since nothing else on the
    // wire separates them.
    for (const auto* list : {&m.answers, &m.authorities, &m.additionals})
        for (const Record& r : *list)
            out.record(r);
    return out.bytes();
}

ServiceInfo::Properties parseTxt(const QList<QByteArray>& strings) {
    ServiceInfo::Properties properties;
    for (const QByteArray& s : strings) {
        if (s.isEmpty())
            continue;
        // Only the first equals sign splits, so "a=b=c" gives the key "a" and the value "b=c".
        const int eq = s.indexOf('=');
        const QByteArray key = eq < 0 ? s : s.left(eq);
        // A string without a key is ignored, and for a repeated key the first one holds.
        if (key.isEmpty() || properties.contains(key))
            continue;
        // Keeps two cases apart: "flag" has no value at all, "flag=" has an empty one.
        properties.insert(key, eq < 0 ? std::nullopt : std::optional<QByteArray>(s.mid(eq + 1)));
    }
    return properties;
}

// ---- Zeroconf: socket and cache ----------------------------------------------

namespace {
// Records of a cache-flushed set that are older than this are replaced.
constexpr qint64 kFlushGraceMs = 1000;
// Removals may be reported up to about a second late; cached() leaves out expired records by
// itself in the meantime.
constexpr int kExpiryCheckMs = 1000;
// Re-queries of a resolution start at this pause and double.
constexpr int kResolveFirstRetryMs = 200;
}  // namespace

// The state of one resolve() call. The list resolutions_ keeps it alive between steps, and its
// deadline is on the same scale as nowMs().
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
        // One IPv4 address is enough; the break keeps an interface with several addresses from
        // being listed twice.
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                result << iface;
                break;
            }
    }
    return result;
}
}  // namespace

void Zeroconf::open() {
    // Shared, because another mDNS service on this machine may already hold the port.
    if (!socket_.bind(QHostAddress::AnyIPv4, PORT, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        throw std::runtime_error("Cannot bind the mDNS port: " + socket_.errorString().toStdString());
    // Join on every suitable interface, so a machine with several networks
    // hears all of them; without any, the system's default choice.
    for (const QNetworkInterface& iface : multicastInterfaces())
        if (socket_.joinMulticastGroup(GROUP_V4, iface))
            interfaces_ << iface;
    // An interface that refuses the join is merely left out; opening fails only when the default
    // join fails as well.
    if (interfaces_.isEmpty() && !socket_.joinMulticastGroup(GROUP_V4))
        throw std::runtime_error("Cannot join the mDNS group: " + socket_.errorString().toStdString());
    socket_.setSocketOption(QAbstractSocket::MulticastTtlOption, 255);
    socket_.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    expiryTimer_.start();
}

void Zeroconf::send(const Message& message) {
    const QByteArray bytes = encode(message);
    auto write = [&] {
        // A failed send is logged and nothing more, so the remaining interfaces still get the
        // query. Callers repeat their questions on timers.
        if (socket_.writeDatagram(bytes, GROUP_V4, PORT) != bytes.size())
            qCWarning(lcMdns).noquote() << "Cannot send an mDNS query:" << socket_.errorString();
    };
    if (interfaces_.isEmpty())
        return write();
    for (const QNetworkInterface& iface : interfaces_) {
        // The outgoing interface is a setting of the whole socket, so it has to be chosen again
        // before each write.
        socket_.setMulticastInterface(iface);
        write();
    }
}

QString Zeroconf::cacheKey(const Name& name, quint16 type) {
    return nameKey(name) + QLatin1Char('/') + QString::number(type);
}

void Zeroconf::readPending() {
    // Drains the socket, because readyRead is not emitted again while datagrams are left unread.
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
        // The opcode sits in bits 11 to 14 and the result code in the lowest four. Flags of 0x8400
        // pass as a response with both at zero, while other hosts' queries are dropped.
        const quint16 opcode = (message->flags >> 11) & 0xF;
        const quint16 rcode = message->flags & 0xF;
        if (message->isResponse() && opcode == 0 && rcode == 0)
            absorb(*message);
    }
}

void Zeroconf::absorb(const Message& message) {
    const qint64 now = nowMs();
    // Shared by the records of one message, so that a set is flushed once and not again for each
    // of its members.
    QList<QString> flushed;
    QList<RecordChange> changes;
    for (const auto* list : {&message.answers, &message.additionals})
        for (const Record& r : *list)
            if (r.cls == CLASS_IN)
                store(r, now, flushed, changes);
    // Emitted after the whole message is stored, so listeners that read the cache see its final
    // state.
    if (!changes.isEmpty())
        emit recordsChanged(changes);
    // A resolution may be complete now.
    const auto pending = resolutions_;
    // Runs over a copy because advance() takes finished entries out of the list and done callbacks
    // may start new ones. Incomplete resolutions are left to their timers, so a partial answer
    // triggers no early query.
    for (const auto& resolution : pending)
        if (resolutions_.contains(resolution) && collect(*resolution))
            advance(resolution);
}

void Zeroconf::store(const Record& r, qint64 now, QList<QString>& flushed, QList<RecordChange>& changes) {
    const QString key = cacheKey(r.name, r.type);
    QList<CachedRecord>& entries = cache_[key];
    // A zero lifetime withdraws the record. If it was not cached, nothing is reported.
    if (r.ttl == 0) {  // goodbye
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].record.sameData(r)) {
                changes << RecordChange{entries.takeAt(i).record, ServiceStateChange::Removed};
                break;
            }
        return;
    }
    // Drops the rest of the set, but spares records heard within the last second, since a set may
    // arrive in several packets. The same record stays and is refreshed below. The loop runs
    // backwards because takeAt shifts later entries.
    if (r.cacheFlush && !flushed.contains(key)) {
        flushed << key;
        for (int i = entries.size() - 1; i >= 0; --i)
            if (!entries[i].record.sameData(r) && now - entries[i].receivedMs > kFlushGraceMs)
                changes << RecordChange{entries.takeAt(i).record, ServiceStateChange::Removed};
    }
    for (CachedRecord& e : entries)
        if (e.record.sameData(r)) {
            // A refresh renews the times without reporting a change, as the data is the same.
            e.record.ttl = r.ttl;
            e.receivedMs = now;
            // Widened before multiplying, because a long lifetime in milliseconds would not fit 32
            // bits.
            e.expiresMs = now + qint64(r.ttl) * 1000;
            return;
        }
    entries << CachedRecord{r, now, now + qint64(r.ttl) * 1000};
    changes << RecordChange{r, ServiceStateChange::Added};
}

void Zeroconf::expire() {
    const qint64 now = nowMs();
    QList<RecordChange> changes;
    for (auto it = cache_.begin(); it != cache_.end();) {
        QList<CachedRecord>& entries = it.value();
        for (int i = entries.size() - 1; i >= 0; --i)
            if (entries[i].expiresMs <= now)
                changes << RecordChange{entries.takeAt(i).record, ServiceStateChange::Removed};
        // Erasing gives the next valid iterator. This also clears empty lists that store() created
        // by looking up a key.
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
        // Works on a copy, so the cache keeps its own order; the stable sort leaves records of
        // equal time as they were stored.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const CachedRecord& a, const CachedRecord& b) { return a.receivedMs < b.receivedMs; });
        for (const CachedRecord& e : entries)
            if (e.expiresMs > now) {
                Record r = e.record;
                // Hands out the lifetime left, in whole seconds: a 120 second record heard 30
                // seconds ago comes back with 90. The query and its timing rely on this.
                r.ttl = static_cast<quint32>((e.expiresMs - now) / 1000);
                result << r;
            }
    };
    if (type == TYPE_ANY) {
        // Records are filed under their own type, so a request for any type gathers these in turn.
        // The sorting is per type.
        for (quint16 t : {TYPE_A, TYPE_PTR, TYPE_TXT, TYPE_AAAA, TYPE_SRV})
            take(cache_.value(cacheKey(name, t)));
    } else {
        take(cache_.value(cacheKey(name, type)));
    }
    return result;
}

double Zeroconf::remainingShare(const Record& record) const {
    const qint64 now = nowMs();
    // Divides by the cached entry's full lifetime, not by that of the record passed in, which
    // cached() may have reduced. With 30 of 120 seconds left the share is 0.25; an unknown record
    // gives 0.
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
    // The timer's callback holds a weak reference, so a finished resolution is not kept alive by
    // its own timer.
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
    // Leaves the list before calling done, so the callback may start another resolution. The
    // caller's own shared pointer keeps the object alive meanwhile. The timer is deleted later
    // because this may be running inside its timeout signal.
    auto finish = [&](std::optional<ServiceInfo> info) {
        resolutions_.removeAll(resolution);
        resolution->timer->stop();
        resolution->timer->deleteLater();
        resolution->done(std::move(info));
    };
    // Tried before the deadline and before asking, so a filled cache answers without any traffic.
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
    // Addresses can be asked for only once the SRV record has named the host, so an unknown
    // instance usually takes two rounds: SRV and TXT first, then A and AAAA.
    if (!srv.isEmpty()) {
        query.questions << Question{srv.last().target, TYPE_A} << Question{srv.last().target, TYPE_AAAA};
    }
    send(query);
    // Pauses double but never pass the deadline. With a timeout of 1000 ms, queries go out at
    // about 0, 200 and 600 ms, and the last wait is cut from 800 to 400.
    const qint64 wait = std::min<qint64>(resolution->retryMs, resolution->deadlineMs - now);
    resolution->retryMs *= 2;
    resolution->timer->start(static_cast<int>(std::max<qint64>(wait, 1)));
}

std::optional<ServiceInfo> Zeroconf::collect(const Resolution& resolution) const {
    const QList<Record> srv = cached(resolution.instance, TYPE_SRV);
    const QList<Record> txt = cached(resolution.instance, TYPE_TXT);
    // The TXT record is required even if it carries no properties. Below, one address of either
    // family is enough.
    if (srv.isEmpty() || txt.isEmpty())
        return std::nullopt;
    // The latest of each set is the one in force.
    const Record& service = srv.last();
    ServiceInfo info;
    // This order puts IPv4 addresses ahead of IPv6 ones.
    for (quint16 t : {TYPE_A, TYPE_AAAA})
        for (const Record& a : cached(service.target, t))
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

// ---- ServiceBrowser ------------------------------------------------------------

namespace {
// Known answers are listed while at least half their lifetime remains.
constexpr double kKnownAnswerShare = 0.5;
// A known instance is asked for again at these shares of its lifetime.
constexpr double kRefreshPoints[] = {0.80, 0.85, 0.90, 0.95};
}  // namespace

ServiceBrowser::ServiceBrowser(Zeroconf& zc, const QString& type, Handler handler, QObject* parent)
    : QObject(parent), zc_(zc), type_(fromText(type)), handler_(std::move(handler)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ServiceBrowser::query);
    connect(&zc_, &Zeroconf::recordsChanged, this, &ServiceBrowser::onChanges);
    // The first query after a short random delay, as every querier does.
    nextRegularMs_ = zc_.nowMs() + QRandomGenerator::global()->bounded(20, 120);
    // The first query goes out after 20 to 119 ms, since the upper bound is exclusive. Spreading
    // the start keeps queriers that begin together from sending at once.
    timer_.start(static_cast<int>(nextRegularMs_ - zc_.nowMs()));
}

void ServiceBrowser::cancel() {
    // The flag is needed besides the disconnect, because a handler may cancel while onChanges is
    // still going through its reports.
    cancelled_ = true;
    timer_.stop();
    disconnect(&zc_, nullptr, this, nullptr);
}

void ServiceBrowser::query() {
    if (cancelled_)
        return;
    Message message;
    message.questions << Question{type_, TYPE_PTR};
    // Listed answers tell responders what they need not repeat. A record due for refresh has at
    // most about a fifth of its life left, so it is not listed and does get answered.
    for (const Record& ptr : zc_.cached(type_, TYPE_PTR))
        if (zc_.remainingShare(ptr) > kKnownAnswerShare && message.answers.size() < 32)
            message.answers << ptr;
    zc_.send(message);
    // Queries sent early to refresh a record leave the regular schedule alone; only a due one
    // doubles the interval, up to its maximum.
    if (zc_.nowMs() >= nextRegularMs_) {
        nextRegularMs_ = zc_.nowMs() + intervalMs_;
        intervalMs_ = std::min(intervalMs_ * 2, MAX_INTERVAL_MS);
    }
    scheduleNext();
}

void ServiceBrowser::scheduleNext() {
    const qint64 now = zc_.nowMs();
    qint64 next = nextRegularMs_;
    for (const Record& ptr : zc_.cached(type_, TYPE_PTR)) {
        const double remainingShare = zc_.remainingShare(ptr);
        // Also keeps the division below from dividing by zero.
        if (remainingShare <= 0)
            continue;
        // Recovers the full lifetime from what is left: 90 seconds at a share of 0.75 make 120.
        const double lifetimeMs = double(ptr.ttl) * 1000.0 / remainingShare;
        const double elapsedShare = 1.0 - remainingShare;
        // Takes the first point still ahead. With 0.75 of 120 seconds gone, 0.80 is due in 6
        // seconds. Past 0.95 none is left, and the record runs out unless it is heard again.
        for (double point : kRefreshPoints)
            if (elapsedShare < point) {
                next = std::min(next, now + qint64((point - elapsedShare) * lifetimeMs));
                break;
            }
    }
    // An overdue time becomes 1 ms, because the timer cannot take a negative one.
    timer_.start(static_cast<int>(std::clamp<qint64>(next - now, 1, MAX_INTERVAL_MS)));
}

bool ServiceBrowser::isOurPtr(const Record& record) const {
    return record.type == TYPE_PTR && nameKey(record.name) == nameKey(type_);
}

QStringList ServiceBrowser::instancesOf(const Record& record) const {
    QStringList keys;
    const QString key = nameKey(record.name);
    // SRV and TXT records carry the instance's own name, whereas address records belong to a host,
    // which several instances may share. Those are found through the host key stored with each
    // instance.
    if (record.type == TYPE_SRV || record.type == TYPE_TXT) {
        if (known_.contains(key))
            keys << key;
    } else if (record.type == TYPE_A || record.type == TYPE_AAAA) {
        for (auto it = known_.cbegin(); it != known_.cend(); ++it)
            if (it->targetKey == key)
                keys << it.key();
    }
    return keys;
}

void ServiceBrowser::onChanges(const QList<RecordChange>& changes) {
    if (cancelled_)
        return;
    // One report per instance and response: added, removed, or else updated.
    QStringList order;
    QHash<QString, ServiceStateChange> kinds;
    // Kept apart from known_, because removed instances are gone from there by the time the
    // handler runs.
    QHash<QString, Name> names;
    auto note = [&](const QString& key, const Name& name, ServiceStateChange kind) {
        // The first note fixes the place in the order. A later update never hides an addition or
        // removal: Added then Updated stays Added, Updated then Removed becomes Removed.
        if (!kinds.contains(key)) {
            order << key;
            names.insert(key, name);
            kinds.insert(key, kind);
        } else if (kind != ServiceStateChange::Updated) {
            kinds[key] = kind;
        }
    };
    for (const RecordChange& c : changes) {
        if (isOurPtr(c.record)) {
            const QString key = nameKey(c.record.target);
            if (c.change == ServiceStateChange::Added && !known_.contains(key)) {
                known_.insert(key, Known{c.record.target, QString()});
                note(key, c.record.target, ServiceStateChange::Added);
            } else if (c.change == ServiceStateChange::Removed) {
                // The cache already holds the state after the change, so an instance still listed
                // there by a PTR record has not gone.
                bool stillListed = false;
                for (const Record& ptr : zc_.cached(type_, TYPE_PTR))
                    stillListed |= nameKey(ptr.target) == key;
                if (!stillListed)
                    note(key, c.record.target, ServiceStateChange::Removed);
            }
            continue;
        }
        // The loss of a SRV, TXT or address record also counts as an update; only the PTR record
        // decides whether the instance exists.
        for (const QString& key : instancesOf(c.record))
            note(key, known_.value(key).name, ServiceStateChange::Updated);
    }
    // Keep each instance's host name current for its address records.
    for (auto it = known_.begin(); it != known_.end(); ++it) {
        // Done after the loop, so address changes are matched against the hosts known before this
        // batch. Without a cached SRV record the previous host stays.
        const QList<Record> srv = zc_.cached(it->name, TYPE_SRV);
        if (!srv.isEmpty())
            it->targetKey = nameKey(srv.last().target);
    }
    for (const QString& key : order) {
        // Forgotten only now, since the loop above still needed the entries. If the instance
        // returns later, it is reported as added again.
        if (kinds.value(key) == ServiceStateChange::Removed)
            known_.remove(key);
    }
    const QString type = toText(type_);
    for (const QString& key : order) {
        // Tested before each report, as the handler may have cancelled during the one before.
        if (cancelled_)
            return;
        handler_(zc_, type, toText(names.value(key)), kinds.value(key));
    }
}

}  // namespace mdns
