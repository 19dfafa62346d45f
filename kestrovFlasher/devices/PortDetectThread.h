#pragma once
// Watches the serial ports and reports the complete list whenever the names
// of the ports, in enumeration order, change. The first scan always reports,
// also an empty list.
#include <QLoggingCategory>
#include <functional>
#include <memory>

#include "kestrovFlasher/devices/PortInfo.h"
#include "kestrovFlasher/base/QuickThread.h"

Q_DECLARE_LOGGING_CATEGORY(lcPorts)

// Whether a scan differs from the recorded list (none recorded counts as a
// change): compares the sequence of port names only.
bool portNamesChanged(const PortList* recorded, const PortList& scan);

class PortDetectThread : public QuickThread {
    Q_OBJECT

public:
    // Pause between two scans, in milliseconds.
    static constexpr unsigned long interval = 1000;

    using Enumerator = std::function<PortList()>;
    explicit PortDetectThread(Enumerator enumerate, QObject* parent = nullptr, unsigned long intervalMs = interval);

    // GUI thread: re-emits the latest recorded scan; nothing before the first.
    void restart();
    // The latest recorded scan, or null before the first (any thread).
    std::shared_ptr<const PortList> recorded() const;

signals:
    void portsUpdate(const PortList& ports);

protected:
    void target() override;

private:
    Enumerator enumerate_;
    unsigned long intervalMs_;
    // Replaced whole by the watcher, read by restart(): atomic load/store only.
    std::shared_ptr<const PortList> ports_;
};
