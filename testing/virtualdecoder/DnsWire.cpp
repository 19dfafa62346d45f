/*
 * Reads DNS messages into packets and writes them with compressed names. Parsing moves one cursor
 * from the end of the 12-byte header through questions and records; a name may jump backwards to
 * earlier bytes, but the cursor continues after the name's place in the message. Building appends
 * to one buffer and remembers the offset of each name suffix it can point to later. Those offsets
 * stay valid because bytes are added only at the end. The section counts are written into the
 * header when the packet is finished.
 */
#include "DnsWire.h"

#include <QStringList>
#include <QtEndian>
#include <stdexcept>

namespace virtualdecoder::dns {

namespace {

// A cursor over the message, starting behind the header. u16 and u32 do not check the length, so
// callers ask has() first. It holds a reference: the bytes must outlive it.
struct In {
    const QByteArray& d;
    int pos = 12;

    bool has(int n) const { return pos + n <= d.size(); }
    quint16 u16() {
        const quint16 v = qFromBigEndian<quint16>(d.constData() + pos);
        pos += 2;
        return v;
    }
    quint32 u32() {
        const quint32 v = qFromBigEndian<quint32>(d.constData() + pos);
        pos += 4;
        return v;
    }
};

// Reads a name starting at `at`; sets `next` to the byte after it in place.
bool readName(const QByteArray& d, int at, Name& name, int& next) {
    QStringList labels;
    int total = 0;
    bool jumped = false;
    // The lowest offset reached so far. A pointer must go below it, so jumps strictly descend and
    // cannot form a loop.
    int earliest = at;
    for (int hops = 0; hops < 64; ++hops) {
        if (at >= d.size())
            return false;
        const quint8 len = static_cast<quint8>(d[at]);
        if ((len & 0xC0) == 0xC0) {
            if (at + 1 >= d.size())
                return false;
            // The low 14 bits are an offset from the start of the message: bytes C0 0C give 12,
            // the first byte after the header.
            const int to = ((len & 0x3F) << 8) | static_cast<quint8>(d[at + 1]);
            if (to >= earliest) // only backwards
                return false;
            // In place the name ends behind its first pointer; later jumps must not move `next`.
            if (!jumped)
                next = at + 2;
            jumped = true;
            at = earliest = to;
            continue;
        }
        // The top bits 01 and 10 are neither a plain length nor a pointer.
        if (len > 63)
            return false;
        if (len == 0) {
            if (!jumped)
                next = at + 1;
            // The root name has no labels and becomes ".". Lower case makes later comparisons
            // plain string comparisons.
            name = labels.join(QLatin1Char('.')).toLower() + QLatin1Char('.');
            return true;
        }
        if (at + 1 + len > d.size())
            return false;
        total += len + 1;
        if (total > 255)
            return false;
        labels << QString::fromUtf8(d.constData() + at + 1, len);
        at += 1 + len;
    }
    return false;
}

bool readAnswer(In& in, Answer& a) {
    int next = 0;
    if (!readName(in.d, in.pos, a.name, next))
        return false;
    in.pos = next;
    // Type, class, TTL and data length take 2 + 2 + 4 + 2 bytes.
    if (!in.has(10))
        return false;
    a.type = in.u16();
    const quint16 cls = in.u16();
    // Multicast DNS uses the top bit of the class as a flag, so it is masked off before the class
    // is compared with 1 (Internet).
    a.cacheFlush = cls & 0x8000;
    a.ttl = in.u32();
    const quint16 length = in.u16();
    if ((cls & 0x7FFF) != 1 || !in.has(length))
        return false;
    const int end = in.pos + length;
    if (a.type == 12 || a.type == 33) { // PTR, SRV
        // SRV data has priority, weight and port, two bytes each, before its target; PTR data is
        // the target alone.
        const int fixed = a.type == 33 ? 6 : 0;
        if (length < fixed + 1)
            return false;
        a.rdata = in.d.mid(in.pos, fixed);
        int after = 0;
        // The target may point to bytes outside the record, but its bytes in place must end
        // exactly where the stated length does.
        if (!readName(in.d, in.pos + fixed, a.rdataName, after) || after != end)
            return false;
    } else {
        a.rdata = in.d.mid(in.pos, length);
    }
    in.pos = end;
    return true;
}

} // namespace

std::optional<Packet> parse(const QByteArray& bytes) {
    if (bytes.size() < 12)
        return std::nullopt;
    Packet p;
    In in{bytes};
    p.id = qFromBigEndian<quint16>(bytes.constData());
    p.flags = qFromBigEndian<quint16>(bytes.constData() + 2);
    const int qd = qFromBigEndian<quint16>(bytes.constData() + 4);
    const int an = qFromBigEndian<quint16>(bytes.constData() + 6);
    const int ns = qFromBigEndian<quint16>(bytes.constData() + 8);
    const int ar = qFromBigEndian<quint16>(bytes.constData() + 10);
    for (int i = 0; i < qd; ++i) {
        Question q;
        int next = 0;
        if (!readName(bytes, in.pos, q.name, next))
            return std::nullopt;
        in.pos = next;
        if (!in.has(4))
            return std::nullopt;
        q.type = in.u16();
        const quint16 cls = in.u16();
        q.unicastResponse = cls & 0x8000;
        // A question may also ask for class 255 (any), which a record may not carry.
        if ((cls & 0x7FFF) != 1 && (cls & 0x7FFF) != 255)
            return std::nullopt;
        p.questions << q;
    }
    // Authority records are read to check them and move the cursor, then dropped. With an = 1, ns
    // = 2, ar = 1, index 0 is an answer, 1 and 2 are dropped and 3 is an additional.
    for (int i = 0; i < an + ns + ar; ++i) {
        Answer a;
        if (!readAnswer(in, a))
            return std::nullopt;
        if (i < an)
            p.answers << a;
        else if (i >= an + ns)
            p.additionals << a;
    }
    if (in.pos != bytes.size())
        return std::nullopt;
    return p;
}

PacketBuilder::PacketBuilder(quint16 id, quint16 flags) : out_(12, '\0') {
    qToBigEndian(id, out_.data());
    qToBigEndian(flags, out_.data() + 2);
}

// Staying in a section or moving forward is allowed. Callers enter before writing, so a refused
// call leaves the bytes unchanged.
void PacketBuilder::enter(int section) {
    if (section < section_)
        throw std::logic_error("DNS sections out of order");
    section_ = section;
}

// Looks for the longest suffix already written and ends with a pointer to it. After "a.local." at
// offset 12, "local" is known at 14, so "b.local." becomes the label b and the pointer C0 0E.
void PacketBuilder::writeName(const Name& name) {
    QStringList labels = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    while (!labels.isEmpty()) {
        const QString suffix = labels.join(QLatin1Char('.')).toLower();
        for (const auto& [known, offset] : suffixes_)
            if (known == suffix) {
                char ptr[2];
                qToBigEndian(static_cast<quint16>(0xC000 | offset), ptr);
                out_.append(ptr, 2);
                return;
            }
        // A pointer has 14 bits for the offset, so suffixes further back in a long packet are not
        // remembered.
        if (out_.size() < 0x3FFF)
            suffixes_.append({suffix, out_.size()});
        const QByteArray label = labels.takeFirst().toUtf8();
        out_.append(static_cast<char>(label.size()));
        out_.append(label);
    }
    out_.append('\0');
}

void PacketBuilder::question(const Name& name, quint16 type) {
    enter(0);
    writeName(name);
    char b[4];
    qToBigEndian(type, b);
    qToBigEndian(quint16(1), b + 2);
    out_.append(b, 4);
    ++counts_[0];
}

void PacketBuilder::record(const Name& name, quint16 type, quint32 ttl, bool flush, const QByteArray& prefix,
                           const Name& rdataName) {
    writeName(name);
    char b[10];
    qToBigEndian(type, b);
    qToBigEndian(static_cast<quint16>(flush ? 0x8001 : 0x0001), b + 2);
    qToBigEndian(ttl, b + 4);
    out_.append(b, 10);
    // The length is known only after the target name is compressed, so its two bytes are reserved
    // here and filled in last.
    const int lengthAt = out_.size() - 2;
    const int start = out_.size();
    out_.append(prefix);
    if (!rdataName.isEmpty())
        writeName(rdataName);
    qToBigEndian(static_cast<quint16>(out_.size() - start), out_.data() + lengthAt);
}

void PacketBuilder::answer(const Name& name, quint16 type, quint32 ttl, bool flush, const QByteArray& prefix,
                           const Name& rdataName) {
    enter(1);
    record(name, type, ttl, flush, prefix, rdataName);
    ++counts_[1];
}

void PacketBuilder::additional(const Name& name, quint16 type, quint32 ttl, bool flush,
                               const QByteArray& prefix, const Name& rdataName) {
    enter(2);
    record(name, type, ttl, flush, prefix, rdataName);
    ++counts_[2];
}

// Works on a copy, so the builder can go on and be finished again. The authority count is zero
// because no method writes that section.
QByteArray PacketBuilder::finish() const {
    QByteArray bytes = out_;
    qToBigEndian(static_cast<quint16>(counts_[0]), bytes.data() + 4);
    qToBigEndian(static_cast<quint16>(counts_[1]), bytes.data() + 6);
    qToBigEndian(quint16(0), bytes.data() + 8);
    qToBigEndian(static_cast<quint16>(counts_[2]), bytes.data() + 10);
    return bytes;
}

} // namespace virtualdecoder::dns
