#pragma once
// A decoder gone wild: sends numbered log lines to a UDP port on loopback
// from a thread of its own, as fast as the socket takes them or at a given
// rate, until a count is reached or it is stopped. Line i reads
// "<prefix> <i>"; every `longEvery`-th line is padded to `longBytes`, longer
// than a log datagram may be.
#include <QByteArray>
#include <QHostAddress>
#include <atomic>
#include <thread>

namespace virtualdecoder {

class LogFlood {
public:
    struct Options {
        quint16 port = 0;
        qint64 count = -1;     // -1: until stop()
        int ratePerSecond = 0; // 0: as fast as the socket takes them
        QByteArray prefix = "flood line";
        int longEvery = 0; // 0: no long lines
        int longBytes = 1500;
    };

    explicit LogFlood(const Options& options);
    ~LogFlood(); // stops and joins

    // The text of line i, as sent.
    QByteArray line(qint64 i) const;
    void stop() { stop_ = true; }
    // Waits for the thread to end (after count lines or stop()).
    void join();
    qint64 sent() const { return sent_.load(); }
    bool done() const { return done_.load(); }

private:
    Options options_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

} // namespace virtualdecoder
