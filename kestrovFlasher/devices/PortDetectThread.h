#pragma once
// Watches the serial ports and reports the complete list whenever the names
// of the ports, in enumeration order, change. The first scan always reports,
// also an empty list.
//
// A full enumeration is costly (on Linux it reads the whole device database),
// so a watcher given a change probe enumerates only when the probe's summary
// differs from the one before, and once more on the check after that (the
// system may still be describing a new device when the first change shows).
// Without a probe every check enumerates.
#include <QByteArray>
#include <QLoggingCategory>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "kestrovFlasher/base/QuickThread.h"
#include "kestrovFlasher/devices/PortInfo.h"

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
    // A cheap summary of the ports; nothing means "cannot tell, enumerate".
    using ChangeProbe = std::function<std::optional<QByteArray>()>;
    explicit PortDetectThread(Enumerator enumerate, QObject* parent = nullptr,
                              unsigned long intervalMs = interval);

    // Before start(): checks with this probe before each enumeration.
    void setChangeProbe(ChangeProbe probe) { probe_ = std::move(probe); }
    // How many full enumerations the body has run (any thread).
    int enumerations() const { return enumerations_.load(); }

    // GUI thread: re-emits the latest recorded scan; nothing before the first.
    void restart();
    // The latest recorded scan, or null before the first (any thread).
    std::shared_ptr<const PortList> recorded() const;

signals:
    void portsUpdate(const PortList& ports);

protected:
    void target() override;

private:
    // Whether this check must enumerate; remembers the probe's summary.
    bool mustEnumerate();

    Enumerator enumerate_;
    ChangeProbe probe_;
    unsigned long intervalMs_;
    std::optional<QByteArray> lastSummary_;
    bool settling_ = false;
    std::atomic<int> enumerations_{0};
    // Replaced whole by the watcher, read by restart(): atomic load/store only.
    std::shared_ptr<const PortList> ports_;
};
