#pragma once
// Loads the firmware index once, on a thread of its own, and hands the list
// to whoever listens to listLoaded. Failures go to the error signal.
#include <QString>

#include "kestrovFlasher/base/QuickThread.h"
#include "kestrovFlasher/firmware/firmwareindex.h"
#include "kestrovFlasher/net/http.h"

class FirmwareListThread : public QuickThread {
    Q_OBJECT

public:
    FirmwareListThread(QString url, net::HttpSettings settings, QObject* parent = nullptr);
    // Stops a load still under way (the request is abandoned at once).
    ~FirmwareListThread() override;

signals:
    void listLoaded(const QList<FirmwareEntry>& entries);

protected:
    void target() override;

private:
    const QString url_;
    const net::HttpSettings settings_;
};
