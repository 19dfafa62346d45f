/*
 * Turns datagrams into Message values and back, and compares and decodes record data. parse moves
 * one Reader over the datagram: header counts, then the questions, then the three record sections
 * in wire order. A failed read in a question or record discards the whole message. encode writes
 * the same layout through one Writer, whose table of name offsets spans the message so that later
 * names can point back to earlier ones. parseTxt is a separate step on the strings of an already
 * parsed TXT record.
 */
#include "kestrovFlasher/net/mdns/wire.h"

#include <QtEndian>
#include <algorithm>

namespace mdns {

bool Record::sameData(const Record& other) const {
    if (type != other.type || cls != other.cls || nameKey(name) != nameKey(other.name))
        return false;
    // Just the fields that the type uses are compared. Target names ignore case, while TXT strings
    // must match byte for byte and in the same order.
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

constexpr int kHeaderSize = 12;
constexpr int kMaxNameLength = 255;
constexpr int kMaxLabelLength = 63;

// A cursor over a datagram that it holds by reference, so the bytes must outlive it. The position
// moves only when a read succeeds, but a failed name may leave some labels in its output.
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
        int at = pos_;
        int end = -1; // where reading goes on after the first pointer
        // Starts at 1 for the closing zero byte. _http._tcp.local counts 1 + 6 + 5 + 6 = 18.
        int length = 1;
        int limit = at; // a pointer must point before this
        for (;;) {
            if (at >= d_.size())
                return false;
            const quint8 len = static_cast<quint8>(d_[at]);
            // Both top bits set mark a pointer, whose other 14 bits are an offset from the start
            // of the datagram: C0 0C points to byte 12, the first one after the header.
            if ((len & 0xC0) == 0xC0) {
                if (at + 2 > d_.size())
                    return false;
                const int target = ((len & 0x3F) << 8) | static_cast<quint8>(d_[at + 1]);
                // limit is the start of the current run of labels and falls with each jump: a name
                // at 40 may jump to 12, but from there only below 12. The length check could not
                // end a chain of bare pointers, since they add no labels.
                if (target >= limit)
                    return false;
                if (end < 0)
                    end = at + 2;
                at = target;
                limit = target;
                continue;
            }
            if (len & 0xC0)
                return false; // reserved label types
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
    const QByteArray& d_;
    int pos_ = 0;
};

bool readRecord(Reader& in, Record& r) {
    quint16 cls = 0, rdlength = 0;
    if (!in.name(r.name) || !in.u16(r.type) || !in.u16(cls) || !in.u32(r.ttl) || !in.u16(rdlength))
        return false;
    // The top bit of the class field is the flush flag: 0x8001 is class 1 with the flag set. It
    // has to be split off, or the class would not compare equal to CLASS_IN.
    r.cacheFlush = cls & 0x8000;
    r.cls = cls & 0x7FFF;
    const int start = in.pos();
    // A compressed target may have labels far outside the data, yet name leaves the position just
    // after its first pointer, so the final comparison with end still holds.
    const int end = start + rdlength;
    switch (r.type) {
    case TYPE_A: {
        QByteArray raw;
        if (rdlength != 4 || !in.bytes(4, raw))
            return false;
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
        if (!in.name(r.target))
            return false;
        break;
    case TYPE_SRV:
        if (!in.u16(r.priority) || !in.u16(r.weight) || !in.u16(r.port) || !in.name(r.target))
            return false;
        break;
    case TYPE_TXT:
        while (in.pos() < end) {
            quint8 len = 0;
            QByteArray s;
            // Checked against end as well as the datagram, so a string cannot reach into the next
            // record: with 5 bytes of data, a first length byte of 9 fails.
            if (!in.u8(len) || in.pos() + len > end || !in.bytes(len, s))
                return false;
            r.txt << s;
        }
        break;
    default:
        if (!in.bytes(rdlength, r.rdata))
            return false;
    }
    // The data must fill its length exactly.
    return in.pos() == end;
}

// Builds one message from its first byte on. Pointers count from the start of out_, so the header
// must be written through the same Writer before any name.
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
            // Suffixes are tried from the longest down. After a._http._tcp.local, the name
            // b._http._tcp.local is written as the label b and a pointer to the earlier _http. The
            // key ignores case, so a name may point to one spelled in other case.
            const QString suffix = nameKey(name.mid(i));
            const auto known = offsets_.constFind(suffix);
            if (known != offsets_.constEnd()) {
                u16(static_cast<quint16>(0xC000 | *known));
                return;
            }
            // A pointer has room for 14 bits of offset, so suffixes that start further on are not
            // remembered and get written out again.
            if (out_.size() < 0x3FFF)
                offsets_.insert(suffix, out_.size());
            // The cut is in UTF-8 bytes, not characters. A length above 63 would spill into the
            // two top bits that tell pointers from labels.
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
        // Compression makes the data size unknown until it is written, so a zero holds the place
        // and is overwritten at the end. The length counts from start, after the field itself.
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
            // An empty list still goes out as one zero-length string. Parsed again it is a list
            // with one empty string, which parseTxt skips.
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

} // namespace

std::optional<Message> parse(const QByteArray& datagram) {
    // With 12 bytes present the six 16-bit header reads below cannot fail, so their results are
    // not checked.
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
    // The counts are whatever the datagram claims, but a question takes at least 5 bytes, so an
    // inflated count soon runs out of data and fails.
    for (int i = 0; i < qd; ++i) {
        Question q;
        quint16 cls = 0;
        if (!in.name(q.name) || !in.u16(q.type) || !in.u16(cls))
            return std::nullopt;
        q.unicastResponse = cls & 0x8000;
        q.cls = cls & 0x7FFF;
        m.questions << q;
    }
    const std::pair<QList<Record>*, int> sections[] = {
        {&m.answers, an}, {&m.authorities, ns}, {&m.additionals, ar}};
    for (const auto& [list, count] : sections) {
        for (int i = 0; i < count; ++i) {
            Record r;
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
    for (const auto* list : {&m.answers, &m.authorities, &m.additionals})
        for (const Record& r : *list)
            out.record(r);
    return out.bytes();
}

ServiceInfo::Properties parseTxt(const QList<QByteArray>& strings) {
    ServiceInfo::Properties properties;
    for (const QByteArray& s : strings) {
        // Counts the distinct keys taken so far, so empty strings and repeated keys do not use up
        // the limit.
        if (properties.size() >= TXT_MAX_PROPERTIES)
            break;
        if (s.isEmpty())
            continue;
        // Split at the first "=": "a=b=c" gives key a with value b=c, "a=" an empty value and "a"
        // no value. "=x" has an empty key and is skipped.
        const int eq = s.indexOf('=');
        const QByteArray key = eq < 0 ? s : s.left(eq);
        if (key.isEmpty() || properties.contains(key))
            continue;
        properties.insert(key, eq < 0 ? std::nullopt : std::optional<QByteArray>(s.mid(eq + 1)));
    }
    return properties;
}

} // namespace mdns
