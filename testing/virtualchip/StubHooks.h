#pragma once
// The board's test hooks between a running stub and the wire: every whole
// request on its way in (counted, echoed, a block damaged on purpose) and
// every frame on its way out (a wrong greeting, failure status, stale
// answers, garbage in front). The same for the stub's host-built core and
// for the uploaded image running on the chip's processor.
#include <cstdint>
#include <optional>
#include <utility>

#include "Wire.h"

namespace vchip {

class ChipCore;

class StubHooks {
public:
    explicit StubHooks(ChipCore& core) : core_(core) {}

    // A request packet as it reaches the stub (after the hooks), or the
    // packet unchanged when it is not a request. `reading`: a flash read is
    // in progress, whose acknowledgements are no requests.
    Bytes inbound(const Bytes& packet, bool reading);
    // Bytes the stub transmits: whole frames go out through the hooks.
    void outbound(const uint8_t* bytes, uint32_t n);

private:
    void emitFrame(const Bytes& frame);

    ChipCore& core_;
    Bytes txFrame_;
    bool greeted_ = false;
};

// What a program the stub phase runs reports to the board.
class RunningProgram {
public:
    virtual ~RunningProgram() = default;
    // Bytes that reached the chip's UART while the program runs.
    virtual void receive(const Bytes& bytes) = 0;
    // Something the program does on its own by then (a watchdog biting).
    virtual void advanceTo(double) {}
    virtual std::optional<double> nextEventTime() const { return std::nullopt; }
    virtual std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud() const = 0;
    virtual std::optional<uint32_t> declaredFlashSize() const = 0;
};

} // namespace vchip
