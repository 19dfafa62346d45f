#pragma once
// Browses one DNS-SD service type: queries with growing intervals (known
// answers included), hears announcements and goodbyes, and calls its handler
// for every change of a service of that type.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "kestrovFlasher/net/mdns/zeroconf.h"

namespace mdns {

class ServiceBrowser : public QObject {
    Q_OBJECT

public:
    using Handler =
        std::function<void(Zeroconf& zc, const QString& type, const QString& name, ServiceStateChange)>;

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

} // namespace mdns
