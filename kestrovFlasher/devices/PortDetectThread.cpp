#include "kestrovFlasher/devices/PortDetectThread.h"

#include <atomic>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcPorts, "kestrovFlasher.ports")

bool portNamesChanged(const PortList* recorded, const PortList& scan) {
    if (!recorded || recorded->size() != scan.size())
        return true;
    for (int i = 0; i < scan.size(); ++i)
        if (recorded->at(i).name != scan.at(i).name)
            return true;
    return false;
}

PortDetectThread::PortDetectThread(Enumerator enumerate, QObject* parent, unsigned long intervalMs)
    : QuickThread(parent), enumerate_(std::move(enumerate)), intervalMs_(intervalMs) {
    qRegisterMetaType<PortList>("PortList");
    setObjectName(QStringLiteral("PortDetectThread"));
}

void PortDetectThread::restart() {
    if (const auto ports = recorded())
        emit portsUpdate(*ports);
}

std::shared_ptr<const PortList> PortDetectThread::recorded() const {
    return std::atomic_load(&ports_);
}

void PortDetectThread::target() {
    if (!enumerate_)
        throw std::logic_error("no port enumerator");
    do {
        auto scan = std::make_shared<const PortList>(enumerate_());
        const bool changed = portNamesChanged(recorded().get(), *scan);
        // Recorded before the pause, so restart() always has the latest scan.
        std::atomic_store(&ports_, std::shared_ptr<const PortList>(scan));
        if (changed)
            emit portsUpdate(*scan);
    } while (pause(intervalMs_));
}
