/*
 * Runs a loop that checks the ports, records each scan and emits portsUpdate when the names differ
 * from the scan before. mustEnumerate() decides from the probe whether a check needs a full scan.
 * The recorded list is a shared pointer swapped atomically, so restart() can emit it again while
 * the loop goes on.
 */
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

bool PortDetectThread::mustEnumerate() {
    if (!probe_)
        return true;
    std::optional<QByteArray> summary = probe_();
    const bool changed = !summary || !lastSummary_ || *summary != *lastSummary_;
    const bool must = changed || settling_ || !recorded();
    // A change against an earlier summary asks for one more scan; the first summary has nothing
    // before it and asks for none. With summaries A, A, B, B, B the checks 1, 3 and 4 enumerate.
    settling_ = changed && lastSummary_.has_value();
    lastSummary_ = std::move(summary);
    return must;
}

void PortDetectThread::target() {
    if (!enumerate_)
        throw std::logic_error("no port enumerator");
    do {
        // In a do-while loop this jumps to the condition, so a skipped check still pauses.
        if (!mustEnumerate())
            continue;
        ++enumerations_;
        auto scan = std::make_shared<const PortList>(enumerate_());
        // Must come before the store below, or the scan would be compared with itself.
        const bool changed = portNamesChanged(recorded().get(), *scan);
        // Recorded before the pause, so restart() always has the latest scan.
        std::atomic_store(&ports_, std::shared_ptr<const PortList>(scan));
        if (changed)
            emit portsUpdate(*scan);
    } while (pause(intervalMs_));
}
