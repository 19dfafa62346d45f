#pragma once
// The decoder's mDNS responder: announces its services (PTR, SRV, TXT, A,
// AAAA), answers queries for them with known-answer suppression, renews its
// announcements on demand and says goodbye. Multicast on 224.0.0.251:5353,
// sharing the port with anyone else on the machine. It advertises addresses
// of the loopback interface only.
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include "DnsWire.h"

namespace virtualdecoder {

struct MdnsService {
    QString instance; // "qd-dcc-4711"
    QString type = QStringLiteral("_http._tcp.local.");
    QString host; // defaults to instance + ".local."
    quint16 port = 80;
    QList<QByteArray> txt;         // e.g. "Version=1.4.2"
    QList<QHostAddress> addresses; // of the loopback interface only
    quint32 ttl = 120;

    QString fullName() const { return instance + QLatin1Char('.') + type; }
    QString hostName() const { return host.isEmpty() ? instance + QStringLiteral(".local.") : host; }
};

class MdnsResponder : public QObject {
    Q_OBJECT

public:
    explicit MdnsResponder(QObject* parent = nullptr);
    ~MdnsResponder() override;

    // Binds the shared mDNS port and joins the group; false with a reason.
    bool open(QString* error = nullptr);

    // Adds (or replaces) a service and announces it, and again a second
    // later. Throws on a non-loopback address.
    void addService(const MdnsService& service);
    // New TXT strings, announced at once.
    void updateTxt(const QString& instance, const QList<QByteArray>& txt);
    // Sends the service's records again, unchanged.
    void announce(const QString& instance);
    // Sends the records with TTL 0 and forgets the service.
    void goodbye(const QString& instance);
    void goodbyeAll();

    // What it heard: well-formed queries, and packets it dropped as malformed.
    const QList<dns::Packet>& queries() const { return queries_; }
    int malformedCount() const { return malformed_; }
    int responsesSent() const { return responses_; }

signals:
    void queryHandled(int answers);

private:
    void readPending();
    // Answers a query, or holds one marked truncated until the rest of its
    // known answers came.
    void takeQuery(const dns::Packet& packet, const QHostAddress& sender, quint16 port);
    void release(const QString& source);
    void handleQuery(const dns::Packet& query, const QHostAddress& sender, quint16 port);
    void sendAll(const MdnsService& service, quint32 ttl);
    void send(const QByteArray& packet, const QHostAddress& to, quint16 port);
    int find(const QString& instance) const;

    QUdpSocket socket_;
    QList<MdnsService> services_;
    QList<dns::Packet> queries_;
    struct Held {
        dns::Packet query;
        QHostAddress sender;
        quint16 port = 0;
        int generation = 0;
    };
    QHash<QString, Held> held_; // by sender address and port
    int generation_ = 0;
    int malformed_ = 0;
    int responses_ = 0;
};

} // namespace virtualdecoder
