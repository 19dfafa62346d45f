#pragma once
// The DNS message format as mDNS uses it: records, questions, the strict
// parser and the encoder with name compression, TXT decoding.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <optional>

#include "kestrovFlasher/net/mdns/ServiceInfo.h"
#include "kestrovFlasher/net/mdns/names.h"

namespace mdns {

inline constexpr quint16 PORT = 5353;
inline const QHostAddress GROUP_V4{QStringLiteral("224.0.0.251")};

enum RecordType : quint16 {
    TYPE_A = 1,
    TYPE_PTR = 12,
    TYPE_TXT = 16,
    TYPE_AAAA = 28,
    TYPE_SRV = 33,
    TYPE_ANY = 255,
};
inline constexpr quint16 CLASS_IN = 1;

struct Question {
    Name name;
    quint16 type = 0;
    quint16 cls = CLASS_IN;
    bool unicastResponse = false;
};

struct Record {
    Name name;
    quint16 type = 0;
    quint16 cls = CLASS_IN;
    bool cacheFlush = false;
    quint32 ttl = 0;
    // Decoded data by type.
    Name target;                                // PTR, SRV
    quint16 priority = 0, weight = 0, port = 0; // SRV
    QList<QByteArray> txt;                      // TXT strings
    QHostAddress address;                       // A, AAAA
    QByteArray rdata;                           // other types, raw

    // Whether two records carry the same data (TTL and flags not compared).
    bool sameData(const Record& other) const;
};

struct Message {
    quint16 id = 0;
    quint16 flags = 0;
    QList<Question> questions;
    QList<Record> answers, authorities, additionals;

    bool isResponse() const { return flags & 0x8000; }
};

inline constexpr quint16 FLAGS_RESPONSE = 0x8400; // QR and AA
// In a query: more known answers follow in the next packet.
inline constexpr quint16 FLAG_TRUNCATED = 0x0200;

// Strict parser: anything malformed (truncated data, bad pointers, pointer
// loops, over-long names, inconsistent lengths) gives none.
std::optional<Message> parse(const QByteArray& datagram);
// Encodes with name compression.
QByteArray encode(const Message& message);

// TXT strings into the key/value map: "key=value", a key without "=" has no
// value; the first occurrence of a key wins. At most TXT_MAX_PROPERTIES keys
// are taken (a decoder sends a handful); each string is at most 255 bytes by
// the wire format already.
inline constexpr int TXT_MAX_PROPERTIES = 64;
ServiceInfo::Properties parseTxt(const QList<QByteArray>& strings);

} // namespace mdns
