#pragma once
// A small mDNS / DNS-SD querier over IPv4 multicast (224.0.0.251:5353).
//
// Zeroconf owns the socket and the record cache. ServiceBrowser browses one
// service type: it queries with growing intervals (known answers included),
// hears announcements and goodbyes, and calls its handler for every change
// of a service of that type. Zeroconf::resolve collects a service's SRV, TXT,
// A and AAAA records within a bounded wait. Everything runs on the thread
// that owns the objects, driven by its event loop.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <optional>

#include "kestrovFlasher/ServiceInfo.h"

Q_DECLARE_LOGGING_CATEGORY(lcMdns)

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

// A domain name as its labels ("qd-dcc-1", "_http", "_tcp", "local").
using Name = QStringList;
// "a.b.c." with dots and backslashes inside labels escaped.
QString toText(const Name& name);
// Parses the text form (trailing dot optional, escapes honoured).
Name fromText(const QString& text);
// Case-insensitive comparison key of a name.
QString nameKey(const Name& name);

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
    Name target;                 // PTR, SRV
    quint16 priority = 0, weight = 0, port = 0;  // SRV
    QList<QByteArray> txt;       // TXT strings
    QHostAddress address;        // A, AAAA
    QByteArray rdata;            // other types, raw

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

inline constexpr quint16 FLAGS_RESPONSE = 0x8400;  // QR and AA

// Strict parser: anything malformed (truncated data, bad pointers, pointer
// loops, over-long names, inconsistent lengths) gives none.
std::optional<Message> parse(const QByteArray& datagram);
// Encodes with name compression.
QByteArray encode(const Message& message);

// TXT strings into the key/value map: "key=value", a key without "=" has no
// value; the first occurrence of a key wins.
ServiceInfo::Properties parseTxt(const QList<QByteArray>& strings);

enum class ServiceStateChange { Added, Updated, Removed };

// One change of the cache: a record with new data (Added) or one that went
// by goodbye, cache flush or expiry (Removed).
struct RecordChange {
    Record record;
    ServiceStateChange change;
};

class Zeroconf : public QObject {
    Q_OBJECT

public:
    struct CachedRecord {
        Record record;
        qint64 receivedMs = 0;  // on the cache's clock
        qint64 expiresMs = 0;
    };

    explicit Zeroconf(QObject* parent = nullptr);
    ~Zeroconf() override;

    // Binds 0.0.0.0:5353 (shared with other responders) and joins the group.
    // Throws std::runtime_error when that fails.
    void open();
    void send(const Message& message);

    // Cached records of a name and type (ANY for all), not expired, in the
    // order they were last heard.
    QList<Record> cached(const Name& name, quint16 type) const;
    // Remaining share (0..1) of a cached record's lifetime.
    double remainingShare(const Record& record) const;

    using ResolveDone = std::function<void(std::optional<ServiceInfo>)>;
    // Resolves a service instance within timeoutMs: SRV, TXT and at least one
    // address of the SRV target. Done is called once, on this object's thread
    // (not if this object goes first).
    void resolve(const Name& type, const Name& instance, int timeoutMs, ResolveDone done);

    qint64 nowMs() const { return clock_.elapsed(); }

    // Takes in a response as if it had arrived from the network.
    void absorb(const Message& response);

signals:
    // The changes one response (or one expiry round) made, once it is
    // absorbed whole, so the cache is complete for every change reported.
    void recordsChanged(const QList<mdns::RecordChange>& changes);

private:
    struct Resolution;
    void readPending();
    void store(const Record& record, qint64 now, QList<QString>& flushedThisPacket, QList<RecordChange>& changes);
    void expire();
    void advance(const std::shared_ptr<Resolution>& resolution);
    std::optional<ServiceInfo> collect(const Resolution& resolution) const;
    static QString cacheKey(const Name& name, quint16 type);

    QUdpSocket socket_;
    QList<QNetworkInterface> interfaces_;  // joined ones
    QElapsedTimer clock_;
    QHash<QString, QList<CachedRecord>> cache_;
    QTimer expiryTimer_;
    QList<std::shared_ptr<Resolution>> resolutions_;
};

class ServiceBrowser : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(Zeroconf& zc, const QString& type, const QString& name, ServiceStateChange)>;

    ServiceBrowser(Zeroconf& zc, const QString& type, Handler handler, QObject* parent = nullptr);

    // Stops querying and reporting.
    void cancel();
    bool cancelled() const { return cancelled_; }

    // Longest pause between two browse queries.
    static constexpr int MAX_INTERVAL_MS = 60 * 60 * 1000;

private:
    void query();
    void scheduleNext();
    void onChanges(const QList<RecordChange>& changes);
    bool isOurPtr(const Record& record) const;
    // The instance keys a SRV, TXT, A or AAAA record belongs to.
    QStringList instancesOf(const Record& record) const;

    Zeroconf& zc_;
    Name type_;
    Handler handler_;
    QTimer timer_;
    int intervalMs_ = 1000;
    qint64 nextRegularMs_ = 0;
    bool cancelled_ = false;
    // Known instances by name key: their full name and SRV target key.
    struct Known {
        Name name;
        QString targetKey;
    };
    QHash<QString, Known> known_;
};

}  // namespace mdns

