#pragma once
// The DNS message format as the decoder's responder reads and writes it.
// Kept apart from the application's own code on purpose, so that a fault in
// one side's encoding cannot hide behind the same fault in the other.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>

namespace virtualdecoder::dns {

// Lower-case dotted text with the trailing dot ("qd-dcc-1._http._tcp.local.").
using Name = QString;

struct Question {
    Name name;
    quint16 type = 0;
    bool unicastResponse = false;
};

struct Answer { // a resource record
    Name name;
    quint16 type = 0;
    bool cacheFlush = false;
    quint32 ttl = 0;
    QByteArray rdata; // raw; names inside are decompressed to plain labels
    Name rdataName;   // PTR target, SRV target
};

struct Packet {
    quint16 id = 0;
    quint16 flags = 0;
    QList<Question> questions;
    QList<Answer> answers;
    QList<Answer> additionals;
};

// Strict: truncation, forward or looping pointers, bad label types, counts
// that do not match the data, and trailing bytes all give none.
std::optional<Packet> parse(const QByteArray& bytes);

// Builds a packet with compressed names. Sections must be filled in order:
// questions, answers, additionals (a call out of order throws).
class PacketBuilder {
public:
    PacketBuilder(quint16 id, quint16 flags);
    void question(const Name& name, quint16 type);
    // rdataPrefix is the fixed part of the data; rdataName, when given,
    // follows it (PTR and SRV targets).
    void answer(const Name& name, quint16 type, quint32 ttl, bool flush, const QByteArray& rdataPrefix,
                const Name& rdataName = {});
    void additional(const Name& name, quint16 type, quint32 ttl, bool flush, const QByteArray& rdataPrefix,
                    const Name& rdataName = {});
    int answerCount() const { return counts_[1]; }
    int additionalCount() const { return counts_[2]; }
    QByteArray finish() const;

private:
    void enter(int section);
    void record(const Name& name, quint16 type, quint32 ttl, bool flush, const QByteArray& prefix,
                const Name& rdataName);
    void writeName(const Name& name);

    QByteArray out_;
    int section_ = 0;
    int counts_[3] = {0, 0, 0};
    QList<QPair<QString, int>> suffixes_; // written name suffix -> offset
};

} // namespace virtualdecoder::dns
