#pragma once
// A virtual decoder's responder and a running discovery, side by side in the
// private network. Instance names carry the process id, so test programs
// that run at the same time in the same namespace do not see each other's
// decoders.
#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "MdnsResponder.h"
#include "kestrovFlasher/net/ZeroconfDiscoveryThread.h"

namespace testsupport {

inline QString uniqueInstance(const QString& prefix) {
    static int counter = 0;
    return QStringLiteral("%1-%2-%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(++counter);
}

inline virtualdecoder::MdnsService decoder(const QString& instance, const QByteArray& version = "1.4.2") {
    virtualdecoder::MdnsService s;
    s.instance = instance;
    if (!version.isEmpty())
        s.txt << "Version=" + version << "board=esp8266";
    s.addresses << QHostAddress(QStringLiteral("127.0.0.1")) << QHostAddress(QStringLiteral("::1"));
    return s;
}

struct Report {
    QString name, address;
    ServiceInfo info;
};

// Collects the discovery's reports for names that start with a given text.
class ReportLog : public QObject {
    Q_OBJECT
public:
    explicit ReportLog(ZeroconfDiscoveryThread* discovery) {
        connect(discovery, &ZeroconfDiscoveryThread::deviceDiscovered, this,
                [this](const QString& n, const QString& a, const ServiceInfo& i) {
                    all.push_back({n, a, i});
                    emit arrived();
                });
    }
    std::vector<Report> of(const QString& instance) const {
        std::vector<Report> out;
        for (const Report& r : all)
            if (r.name.startsWith(instance + QLatin1Char('.')))
                out.push_back(r);
        return out;
    }
    // Runs the event loop until `instance` has n reports or 10 s have passed.
    bool await(const QString& instance, size_t n) {
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        connect(this, &ReportLog::arrived, &loop, [&] {
            if (of(instance).size() >= n)
                loop.quit();
        });
        if (of(instance).size() < n)
            loop.exec();
        return of(instance).size() >= n;
    }
    std::vector<Report> all;

signals:
    void arrived();
};

} // namespace testsupport
