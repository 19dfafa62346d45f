/*
 * Simulates the chip's reset circuit, boot modes and serial line on a clock passed in from
 * outside. hostWrite() sends host bytes to whatever runs in the current mode: the firmware, the
 * stub, or the loader by way of the SLIP decoder. Their output enters tx_ through sendRaw() with
 * an arrival time, and deliver() releases it when that time has come. Two times drive this:
 * cursor_, how far the chip's own work has got, and txEnd_, when its transmit line is free. Resets
 * only set pendingBoot_, and advanceTo() carries it out, so entry points call that before acting
 * on newer events.
 */
#include "ChipCore.h"

#include <algorithm>

#include "ImagePhase.h"
#include "Loader.h"
#include "StubPhase.h"

namespace vchip {

namespace {
// Tolerance for comparing times, so that rounding does not make an event miss the very moment it
// was scheduled for.
constexpr double kEpsilon = 1e-9;

// What the mask ROM prints before it looks at the straps' result: the
// ESP8266 at 74880 baud, the ESP32 family at the 115200 of its loader.
Bytes bootMessage(Flavour flavour, Mode mode) {
    if (flavour != Flavour::Esp8266)
        return mode == Mode::Rom ? "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x3 "
                                   "(DOWNLOAD_BOOT(UART0))\r\n"
                                   "waiting for download\r\n"
                                 : "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 "
                                   "(SPI_FAST_FLASH_BOOT)\r\n";
    return mode == Mode::Rom ? "\r\n ets Jan  8 2013,rst cause:2, boot mode:(1,7)\r\n\r\nwaiting for host\r\n"
                             : "\r\n ets Jan  8 2013,rst cause:2, boot mode:(3,6)\r\n\r\n";
}
} // namespace

ChipCore::ChipCore(Config config, romlink::ClockPtr clock)
    : config_(std::move(config)), clock_(std::move(clock)), profile_(ChipProfile::of(config_.flavour)),
      flash_(config_.flashSize),
      flashChip_(config_.flashManufacturer, config_.flashMemoryType, config_.flashSize),
      registers_(profile_, config_, flashChip_,
                 {[this] { return uartBaud_; }, [this](int b) { uartBaud_ = b; }}),
      firmware_(*this), loader_(std::make_unique<Loader>(*this)) {
    flash_.dropWritesAt(config_.faults.dropWriteAt);
    const double t = now();
    txEnd_ = cursor_ = t;
    // For other modes the chip stays in Mode::Reset until the lines or bootNow() start it.
    if (config_.bootMode == Mode::Rom || config_.bootMode == Mode::Firmware)
        boot(config_.bootMode);
}

ChipCore::~ChipCore() = default;

void ChipCore::hostWrite(const Bytes& bytes, int hostBaud) {
    const double t = now();
    // A boot that is already due must happen first, or these bytes would go to the program that
    // ran before it.
    advanceTo(t);
    cursor_ = std::max(cursor_, t);
    if (config_.timing.lineTime)
        cursor_ += lineSeconds(bytes.size(), hostBaud);
    // Bytes sent to a chip in reset or halted are lost, though their line time has been counted
    // above.
    if (mode_ == Mode::Reset || mode_ == Mode::Halted)
        return;
    // Until the loader has synced, the chip takes on the host's rate. This must come before
    // acrossLine(), which compares the two rates.
    if (config_.romAutoBaud && mode_ == Mode::Rom && !loader_->synced())
        uartBaud_ = hostBaud;
    const Bytes received = acrossLine(bytes, hostBaud, uartBaud_);
    if (mode_ == Mode::Firmware) {
        firmware_.receive(received);
        return;
    }
    if (mode_ == Mode::Stub) {
        stub_->receive(received);
        return;
    }
    std::vector<Bytes> packets;
    slip_.feed(received, packets);
    for (const Bytes& packet : packets) {
        if (mode_ != Mode::Rom && mode_ != Mode::Stub)
            break; // the chip restarted or crashed halfway through
        loader_->onPacket(packet);
    }
}

Bytes ChipCore::deliver(int hostBaud) {
    Bytes out;
    const double t = now() + kEpsilon;
    // A chunk is handed over whole once its last byte is in. Each keeps the rate it was sent at,
    // so a later change of uartBaud_ does not affect it.
    while (!tx_.empty() && tx_.front().readyAt <= t) {
        out += acrossLine(tx_.front().bytes, tx_.front().baud, hostBaud);
        tx_.pop_front();
    }
    return out;
}

std::optional<double> ChipCore::nextEventTime() const {
    std::optional<double> next;
    if (!tx_.empty())
        next = tx_.front().readyAt;
    if (pendingBoot_ && (!next || pendingBoot_->at < *next))
        next = pendingBoot_->at;
    if (stub_ && mode_ == Mode::Stub)
        if (std::optional<double> own = stub_->nextEventTime(); own && (!next || *own < *next))
            next = own;
    return next;
}

// Only changes of EN matter. For example, (dtr 0, rts 1) pulls EN low and holds the chip in reset;
// then (dtr 1, rts 0) releases it with GPIO0 low. After strapLatchDelay advanceTo() reads GPIO0
// and boots the ROM; had dtr been 0 by then, it would boot the firmware.
void ChipCore::setLines(bool dtr, bool rts) {
    const double t = now();
    advanceTo(t);
    const bool enBefore = enHigh();
    dtr_ = dtr;
    rts_ = rts;
    lineLog_.push_back({t, dtr, rts});
    const bool enAfter = enHigh();
    if (enBefore && !enAfter) {
        mode_ = Mode::Reset;
        // A new reset cancels a boot still waiting for its straps.
        pendingBoot_.reset();
        dropUnsentAfter(t);
    } else if (!enBefore && enAfter) {
        pendingBoot_ = PendingBoot{t + config_.strapLatchDelay, std::nullopt, true};
    }
}

void ChipCore::advanceTo(double t) {
    if (stub_ && mode_ == Mode::Stub)
        stub_->advanceTo(t);
    while (pendingBoot_ && pendingBoot_->at <= t + kEpsilon) {
        // Copied and cleared before boot(), because the program started there may schedule another
        // reboot. The loop then runs that one too if it is due by t.
        const PendingBoot pending = *pendingBoot_;
        pendingBoot_.reset();
        cursor_ = std::max(cursor_, pending.at);
        dropUnsentAfter(pending.at);
        boot(pending.forced.value_or(gpio0Low() ? Mode::Rom : Mode::Firmware), pending.throughReset);
    }
}

void ChipCore::sendRaw(const Bytes& bytes, int baud) {
    if (config_.faults.silent || bytes.empty())
        return;
    // Output starts only when the chip has done its work and the line has finished the previous
    // chunk. cursor_ does not move, so the chip can go on working while it sends.
    const double start = std::max(cursor_, txEnd_);
    const double end = start + (config_.timing.lineTime ? lineSeconds(bytes.size(), baud) : 0.0);
    tx_.push_back({bytes, baud, end});
    txEnd_ = end;
}

// The boot waits for the end of queued output, so dropUnsentAfter() finds nothing to discard from
// it. Until then Mode::Reset makes hostWrite() ignore the host.
void ChipCore::scheduleReboot(Mode mode, bool throughReset) {
    mode_ = Mode::Reset;
    pendingBoot_ = PendingBoot{std::max(cursor_, txEnd_), mode, throughReset};
}

void ChipCore::bootNow(Mode mode) {
    const double t = now();
    advanceTo(t);
    pendingBoot_.reset();
    dropUnsentAfter(t);
    cursor_ = std::max(cursor_, t);
    boot(mode);
}

void ChipCore::startStub(std::vector<AddressRange> resident, uint32_t entry) {
    mode_ = Mode::Stub;
    if (config_.stubRuns == StubRuns::Image && ImagePhase::modelled(profile_.flavour))
        stub_ = std::make_unique<ImagePhase>(*this, std::move(resident), entry);
    else
        stub_ = std::make_unique<StubPhase>(*this, std::move(resident));
}

// Arrival times rise along the queue, so trimming from the back is enough. A chunk still on its
// way at t is lost whole, and txEnd_ moves back so that new output need not wait for it.
void ChipCore::dropUnsentAfter(double t) {
    while (!tx_.empty() && tx_.back().readyAt > t + kEpsilon)
        tx_.pop_back();
    txEnd_ = tx_.empty() ? std::min(txEnd_, t) : tx_.back().readyAt;
}

void ChipCore::boot(Mode mode, bool throughReset) {
    if (!throughReset) {
        mode_ = mode; // a jump: UART, RAM and registers stay as they are
        if (mode == Mode::Firmware)
            firmware_.boot();
        return;
    }
    ++boots_;
    mode_ = mode;
    haltReason_.clear();
    uartBaud_ = kRomBaud;
    slip_.reset();
    stub_.reset();
    loader_->reset();
    registers_.reset();
    registers_.latchStraps(mode == Mode::Rom);
    ram_.clear();
    // Queued after the reset of all state and before the firmware starts, so the firmware's own
    // output follows the boot message on the line.
    sendRaw(bootMessage(profile_.flavour, mode),
            profile_.flavour == Flavour::Esp8266 ? kBootMessageBaud : kRomBaud);
    if (mode == Mode::Firmware)
        firmware_.boot();
}

} // namespace vchip
