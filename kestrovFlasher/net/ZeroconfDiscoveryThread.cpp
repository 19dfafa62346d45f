/*
 * Keeps an mDNS responder and a browse alive while a worker thread's event loop runs, and turns
 * each change the browse reports into a resolve whose addresses go out as signals. Both objects
 * are locals of target(), so they end with it. Stopping sets a flag that silences late answers and
 * quits the loop.
 */
#include "kestrovFlasher/net/ZeroconfDiscoveryThread.h"

#include "kestrovFlasher/base/logging.h"

Q_LOGGING_CATEGORY(lcDiscovery, "kestrovFlasher.discovery")

ZeroconfDiscoveryThread::ZeroconfDiscoveryThread(QObject* parent) : QuickThread(parent) {
    // Lets the signal's ServiceInfo travel through a queued connection to a receiver on another
    // thread.
    qRegisterMetaType<ServiceInfo>("ServiceInfo");
    setObjectName(QStringLiteral("ZeroconfDiscoveryThread"));
}

void ZeroconfDiscoveryThread::target() {
    mdns::Zeroconf responder;
    responder.open();
    zc = &responder;
    mdns::ServiceBrowser browse(
        responder, SERVICE_TYPE,
        [this](mdns::Zeroconf& z, const QString& type, const QString& name, mdns::ServiceStateChange change) {
            on_state_change(z, type, name, change);
        });
    browser = &browse;
    // Idle: the browse runs on this thread's event loop until stop().
    if (!stopRequested())
        exec();
    // Cancelled while the responder still exists, because the browse holds a reference to it.
    browse.cancel();
    browser = nullptr;
    zc = nullptr;
}

void ZeroconfDiscoveryThread::stop() {
    requestStop();
}

void ZeroconfDiscoveryThread::onStopRequested() {
    stopped_ = true;
    quit();
}

void ZeroconfDiscoveryThread::on_state_change(mdns::Zeroconf& z, const QString& type, const QString& name,
                                              mdns::ServiceStateChange) {
    if (stopped_)
        return;
    z.resolve(mdns::fromText(type), mdns::fromText(name), RESOLVE_TIMEOUT_MS,
              [this, name](std::optional<ServiceInfo> info) {
                  // Tested again because a stop can come during the wait of up to 3000 ms.
                  if (!info || stopped_)
                      return;
                  for (const QString& address : info->addresses) {
                      consoleLine(QStringLiteral("  Addresses: ") + address);
                      emit deviceDiscovered(name, address, *info);
                  }
              });
}
