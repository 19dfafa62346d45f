#include "kestrovFlasher/net/mdns/browser.h"

#include <QRandomGenerator>
#include <algorithm>

namespace mdns {

// ---- ServiceBrowser ------------------------------------------------------------

namespace {
// Known answers are listed while at least half their lifetime remains.
constexpr double kKnownAnswerShare = 0.5;
// Known answers per query packet: each at most some 120 bytes, so a packet
// stays within the 9000 bytes every mDNS host takes.
constexpr int kKnownAnswersPerPacket = 64;
// A known instance is asked for again at these shares of its lifetime.
constexpr double kRefreshPoints[] = {0.80, 0.85, 0.90, 0.95};
} // namespace

ServiceBrowser::ServiceBrowser(Zeroconf& zc, const QString& type, Handler handler, QObject* parent)
    : QObject(parent), zc_(zc), type_(fromText(type)), handler_(std::move(handler)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ServiceBrowser::query);
    connect(&zc_, &Zeroconf::recordsChanged, this, &ServiceBrowser::onChanges);
    // The first query after a short random delay, as every querier does.
    nextRegularMs_ = zc_.nowMs() + QRandomGenerator::global()->bounded(20, 120);
    timer_.start(static_cast<int>(nextRegularMs_ - zc_.nowMs()));
}

void ServiceBrowser::cancel() {
    cancelled_ = true;
    timer_.stop();
    disconnect(&zc_, nullptr, this, nullptr);
}

void ServiceBrowser::query() {
    if (cancelled_)
        return;
    // Every known answer is listed, so that of many decoders only those not
    // heard yet answer: with only the first few listed, a re-query made all
    // the others answer again, a burst that lost the same ones as before.
    // What does not fit in one packet follows in further packets, each but
    // the last marked truncated so that responders wait for the rest.
    Message message;
    message.questions << Question{type_, TYPE_PTR};
    for (const Record& ptr : zc_.cached(type_, TYPE_PTR)) {
        if (zc_.remainingShare(ptr) <= kKnownAnswerShare)
            continue;
        if (message.answers.size() == kKnownAnswersPerPacket) {
            message.flags |= FLAG_TRUNCATED;
            zc_.send(message);
            message = Message();
        }
        message.answers << ptr;
    }
    zc_.send(message);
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
        if (remainingShare <= 0)
            continue;
        const double lifetimeMs = double(ptr.ttl) * 1000.0 / remainingShare;
        const double elapsedShare = 1.0 - remainingShare;
        for (double point : kRefreshPoints)
            if (elapsedShare < point) {
                next = std::min(next, now + qint64((point - elapsedShare) * lifetimeMs));
                break;
            }
    }
    timer_.start(static_cast<int>(std::clamp<qint64>(next - now, 1, MAX_INTERVAL_MS)));
}

bool ServiceBrowser::isOurPtr(const Record& record) const {
    return record.type == TYPE_PTR && nameKey(record.name) == nameKey(type_);
}

QStringList ServiceBrowser::instancesOf(const Record& record) const {
    QStringList keys;
    const QString key = nameKey(record.name);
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
    QHash<QString, Name> names;
    auto note = [&](const QString& key, const Name& name, ServiceStateChange kind) {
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
                bool stillListed = false;
                for (const Record& ptr : zc_.cached(type_, TYPE_PTR))
                    stillListed |= nameKey(ptr.target) == key;
                if (!stillListed)
                    note(key, c.record.target, ServiceStateChange::Removed);
            }
            continue;
        }
        for (const QString& key : instancesOf(c.record))
            note(key, known_.value(key).name, ServiceStateChange::Updated);
    }
    // Keep the host name current for its address records, of the instances
    // this response named (a new one, or one whose SRV changed): looking at
    // every known instance for each response made a thousand decoders
    // announcing at once cost a million cache look-ups.
    for (const QString& key : order) {
        auto it = known_.find(key);
        if (it == known_.end())
            continue;
        const QList<Record> srv = zc_.cached(it->name, TYPE_SRV);
        if (!srv.isEmpty())
            it->targetKey = nameKey(srv.last().target);
    }
    for (const QString& key : order) {
        if (kinds.value(key) == ServiceStateChange::Removed)
            known_.remove(key);
    }
    const QString type = toText(type_);
    for (const QString& key : order) {
        if (cancelled_)
            return;
        handler_(zc_, type, toText(names.value(key)), kinds.value(key));
    }
}

} // namespace mdns
