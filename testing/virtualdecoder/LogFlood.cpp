/*
 * Runs a sender thread from construction to destruction; it shares only atomics and the constant
 * options with its owner, which polls the counters or joins.
 */
#include "LogFlood.h"

#include <QUdpSocket>
#include <chrono>

namespace virtualdecoder {

LogFlood::LogFlood(const Options& options) : options_(options) {
    thread_ = std::thread([this] {
        QUdpSocket socket;
        const auto start = std::chrono::steady_clock::now();
        for (qint64 i = 0; !stop_ && (options_.count < 0 || i < options_.count); ++i) {
            if (options_.ratePerSecond > 0)
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(i * 1000000 / options_.ratePerSecond));
            const QByteArray text = line(i);
            // The send buffer is full: wait for room.
            bool written = false;
            while (!(written = socket.writeDatagram(text, QHostAddress::LocalHost, options_.port) >= 0) &&
                   !stop_)
                std::this_thread::yield();
            if (written)
                ++sent_;
        }
        done_ = true;
    });
}

LogFlood::~LogFlood() {
    // With a negative count the thread ends only through the stop flag, so join() alone would wait
    // forever.
    stop();
    join();
}

void LogFlood::join() {
    if (thread_.joinable())
        thread_.join();
}

QByteArray LogFlood::line(qint64 i) const {
    QByteArray text = options_.prefix + ' ' + QByteArray::number(i);
    if (options_.longEvery > 0 && i % options_.longEvery == 0 && text.size() < options_.longBytes)
        text.append(QByteArray(options_.longBytes - text.size(), 'x'));
    return text;
}

} // namespace virtualdecoder
