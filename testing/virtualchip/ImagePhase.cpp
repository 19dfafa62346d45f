/*
 * Runs an uploaded program on a processor model by passing the loader's calls on to a Soc. The
 * constructor picks the model, charges the start-up time and runs the program's start.
 */
#include "ImagePhase.h"

#include "ChipCore.h"
#include "Soc.h"

namespace vchip {

// Any flavour but the ESP32-C3 gets the ESP8266 model, so modelled() must hold for the chip.
ImagePhase::ImagePhase(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry)
    : soc_(core.profile().flavour == Flavour::Esp32C3 ? makeEsp32c3Soc(core, std::move(resident), entry)
                                                      : makeEsp8266Soc(core, std::move(resident), entry)) {
    core.spend(core.config().timing.stubStart);
    soc_->start();
}

// Defined here, where Soc is a complete type, as unique_ptr needs.
ImagePhase::~ImagePhase() = default;

void ImagePhase::receive(const Bytes& bytes) {
    soc_->receive(bytes);
}

void ImagePhase::advanceTo(double t) {
    soc_->advanceTo(t);
}

std::optional<double> ImagePhase::nextEventTime() const {
    return soc_->nextEventTime();
}

std::optional<std::pair<uint32_t, uint32_t>> ImagePhase::lastChangeBaud() const {
    return soc_->lastChangeBaud();
}

std::optional<uint32_t> ImagePhase::declaredFlashSize() const {
    return soc_->declaredFlashSize();
}

} // namespace vchip
