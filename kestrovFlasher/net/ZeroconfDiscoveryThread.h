#pragma once
// Browses the local network for HTTP services and reports every address of
// every service it resolves, again on each change of that service.
#include <QLoggingCategory>
#include <QString>
#include <atomic>

#include "kestrovFlasher/base/QuickThread.h"
#include "kestrovFlasher/net/mdns/ServiceInfo.h"
#include "kestrovFlasher/net/mdns/browser.h"

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

class ZeroconfDiscoveryThread : public QuickThread {
    Q_OBJECT

public:
    static inline const QString SERVICE_TYPE = QStringLiteral("_http._tcp.local.");
    // How long a service's records are waited for before it is left out.
    static constexpr int RESOLVE_TIMEOUT_MS = 3000;

    explicit ZeroconfDiscoveryThread(QObject* parent = nullptr);

    // GUI thread: cancels the browse; nothing is reported afterwards. The
    // thread then ends by itself (its objects go with it).
    void stop();
    using QuickThread::stop;

signals:
    void deviceDiscovered(const QString& name, const QString& address, const ServiceInfo& info);

protected:
    void target() override;
    void onStopRequested() override;

private:
    // The browse's handler, on the discovery thread; the kind is not looked at.
    void on_state_change(mdns::Zeroconf& zc, const QString& type, const QString& name,
                         mdns::ServiceStateChange);

    // Both live on the discovery thread while its body runs.
    mdns::Zeroconf* zc = nullptr;
    mdns::ServiceBrowser* browser = nullptr;
    std::atomic<bool> stopped_{false};
};
