#pragma once
// The mDNS socket (IPv4 multicast 224.0.0.251:5353, shared with a system
// responder) and its record cache; resolves a service's SRV, TXT, A and AAAA
// records within a bounded wait. Runs on the thread that owns it, driven by
// its event loop.
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <optional>

#include "kestrovFlasher/net/mdns/wire.h"

Q_DECLARE_LOGGING_CATEGORY(lcMdns)

namespace mdns {

// Bounds on what one service may bring in, since anyone on the network can
// answer: a decoder has one IPv4 address and a few IPv6 ones, so the first
// MAX_SERVICE_ADDRESSES addresses (IPv4 first, in the order heard) are
// taken, each a row of the device list. The cache keeps at most
// MAX_RECORDS_PER_SET records of one name and type, except the pointers of a
// service type, one per decoder on the network, of which it keeps at most
// MAX_INSTANCES_PER_TYPE; further new data is dropped until some expire.
inline constexpr int MAX_SERVICE_ADDRESSES = 16;
inline constexpr int MAX_RECORDS_PER_SET = 64;
inline constexpr int MAX_INSTANCES_PER_TYPE = 4096;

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
        qint64 receivedMs = 0; // on the cache's clock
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
    static Message withLinkScope(Message message, uint interfaceIndex);

signals:
    // The changes one response (or one expiry round) made, once it is
    // absorbed whole, so the cache is complete for every change reported.
    void recordsChanged(const QList<mdns::RecordChange>& changes);

private:
    struct Resolution;
    void readPending();
    void store(const Record& record, qint64 now, QList<QString>& flushedThisPacket,
               QList<RecordChange>& changes);
    void expire();
    void advance(const std::shared_ptr<Resolution>& resolution);
    std::optional<ServiceInfo> collect(const Resolution& resolution) const;
    static QString cacheKey(const Name& name, quint16 type);

    QUdpSocket socket_;
    QList<QNetworkInterface> interfaces_; // joined ones
    QElapsedTimer clock_;
    QHash<QString, QList<CachedRecord>> cache_;
    QTimer expiryTimer_;
    QList<std::shared_ptr<Resolution>> resolutions_;
};

} // namespace mdns
