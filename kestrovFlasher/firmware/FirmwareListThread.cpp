#include "kestrovFlasher/firmware/FirmwareListThread.h"

FirmwareListThread::FirmwareListThread(QString url, net::HttpSettings settings, QObject* parent)
    : QuickThread(parent), url_(std::move(url)), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("FirmwareListThread"));
    qRegisterMetaType<FirmwareEntry>();
    qRegisterMetaType<QList<FirmwareEntry>>();
}

FirmwareListThread::~FirmwareListThread() {
    // The request notices the stop within a few milliseconds. Should it not,
    // the wait is still bounded by the request's own time-outs.
    if (!stop(2000)) {
        qCWarning(lcUtils) << "The firmware list is still loading; waiting for its request to end";
        waitEnded();
    }
}

void FirmwareListThread::target() {
    const FirmwareList entries = indexof(url_, settings_);
    if (!stopRequested())
        emit listLoaded(entries);
}
