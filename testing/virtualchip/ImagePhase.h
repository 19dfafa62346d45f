#pragma once
// The board's stub phase on a chip whose processor it models: the uploaded
// machine code itself runs, on the chip model of Soc.h.
#include <memory>
#include <vector>

#include "ChipProfile.h"
#include "StubHooks.h"

namespace vchip {

class ChipCore;
class Soc;

class ImagePhase : public RunningProgram {
public:
    static bool modelled(Flavour flavour) {
        return flavour == Flavour::Esp8266 || flavour == Flavour::Esp32C3;
    }

    // Runs the program from `entry` until it waits for the host.
    ImagePhase(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry);
    ~ImagePhase() override;

    void receive(const Bytes& bytes) override;
    void advanceTo(double t) override;
    std::optional<double> nextEventTime() const override;
    std::optional<std::pair<uint32_t, uint32_t>> lastChangeBaud() const override;
    std::optional<uint32_t> declaredFlashSize() const override;

private:
    std::unique_ptr<Soc> soc_;
};

} // namespace vchip
