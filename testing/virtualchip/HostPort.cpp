/*
 * Gives host code a serial port whose other end is the simulated chip. Calls that look at input
 * first bring the chip up to the current time and collect what it has sent; writes and line
 * changes go straight to the core. A shared mutex guards the core and this port's own state, and
 * read releases it while sleeping.
 */
#include "HostPort.h"

#include <algorithm>

#include "ChipCore.h"

namespace vchip {

HostPort::HostPort(std::shared_ptr<std::mutex> mutex, std::shared_ptr<ChipCore> core)
    : mutex_(std::move(mutex)), core_(std::move(core)) {}

// Advancing comes first, so that output due by now exists before it is collected at the host's
// current baud rate.
void HostPort::pull() {
    core_->advanceTo(core_->now());
    received_ += core_->deliver(baud_);
}

std::size_t HostPort::inWaiting() {
    std::lock_guard<std::mutex> lock(*mutex_);
    pull();
    return received_.size();
}

romlink::Bytes HostPort::read(std::size_t n) {
    std::unique_lock<std::mutex> lock(*mutex_);
    romlink::Clock& clock = core_->clock();
    const double timeout = readTimeout_;
    const double deadline = clock.now() + timeout;
    pull();
    while (received_.size() < n) {
        const double t = clock.now();
        const std::optional<double> next = core_->nextEventTime();
        // Sleeps straight to the chip's next event instead of polling. A negative time-out means
        // wait without limit, so the deadline, which then lies in the past, must not be compared.
        if (next && (timeout < 0 || *next <= deadline)) {
            lock.unlock();
            clock.sleep(*next - t);
            lock.lock();
            pull();
            continue;
        }
        // With no event pending, an unlimited read could not finish, so it fails loudly instead of
        // hanging.
        if (timeout < 0)
            throw romlink::SerialPortError(
                "read without time-out from a virtual chip that will send nothing");
        // Nothing more is due before the deadline. The remaining time still passes, and the caller
        // may get fewer than n bytes.
        lock.unlock();
        clock.sleep(deadline - t);
        lock.lock();
        pull();
        break;
    }
    const std::size_t count = std::min(n, received_.size());
    romlink::Bytes out = received_.substr(0, count);
    received_.erase(0, count);
    return out;
}

void HostPort::write(const romlink::Bytes& data) {
    std::lock_guard<std::mutex> lock(*mutex_);
    core_->hostWrite(data, baud_);
}

void HostPort::resetInputBuffer() {
    std::lock_guard<std::mutex> lock(*mutex_);
    pull();
    received_.clear();
}

void HostPort::setDTR(bool state) {
    std::lock_guard<std::mutex> lock(*mutex_);
    dtr_ = state;
    core_->setLines(dtr_, rts_);
}

void HostPort::setRTS(bool state) {
    std::lock_guard<std::mutex> lock(*mutex_);
    rts_ = state;
    // With this option the new RTS level is only remembered; it reaches the chip with the next
    // setDTR, which passes both lines.
    if (!core_->config().rtsAppliedOnDtrWrite)
        core_->setLines(dtr_, rts_);
}

bool HostPort::dtr() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return dtr_;
}

bool HostPort::rts() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return rts_;
}

void HostPort::setBaudRate(int baud) {
    std::lock_guard<std::mutex> lock(*mutex_);
    if (baud <= 0)
        throw romlink::SerialPortError("invalid baud rate");
    pull(); // what arrived so far was read at the old rate
    baud_ = baud;
}

int HostPort::baudRate() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return baud_;
}

void HostPort::setReadTimeout(double seconds) {
    std::lock_guard<std::mutex> lock(*mutex_);
    readTimeout_ = seconds;
}

double HostPort::readTimeout() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return readTimeout_;
}

void HostPort::setWriteTimeout(double seconds) {
    std::lock_guard<std::mutex> lock(*mutex_);
    writeTimeout_ = seconds;
}

} // namespace vchip
