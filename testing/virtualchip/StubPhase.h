#pragma once
// The board's flasher-stub phase: our stub's portable core (stub/core),
// built for the host, running over the board's NOR flash, registers, RAM and
// wire. Only the fault injection of the board's test hooks sits between the
// core and the wire.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ChipProfile.h"
#include "StubHooks.h"
#include "Wire.h"

struct stub;
struct stub_hal;

namespace vchip {

class ChipCore;

class StubPhase : public RunningProgram {
public:
    // Starts the core (it greets). `resident` are the stub's own RAM segments.
    StubPhase(ChipCore& core, std::vector<AddressRange> resident);
    ~StubPhase() override;

    // Bytes that reached the chip's UART while the stub runs.
    void receive(const Bytes& bytes) override;

    std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud() const override { return lastChangeBaud_; }
    std::optional<uint32_t> declaredFlashSize() const override { return declaredFlashSize_; }

private:
    struct Hal;
    void feed(const Bytes& packet);

    ChipCore& core_;
    std::vector<AddressRange> resident_;
    std::unique_ptr<stub_hal> hal_;
    std::unique_ptr<stub> stub_;
    SlipDecoder input_;
    StubHooks wire_;
    std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud_;
    std::optional<uint32_t> declaredFlashSize_;
};

} // namespace vchip
