/*
 * Fills in the ESP32-S3 beta 2 client: construction goes straight to ESP32ROM, the stub factory
 * pairs this class with its stub, and the MAC comes from the words at MAC_EFUSE_REG.
 */
#include "romlink/chips/ESP32S3BETA2.h"

namespace romlink {

ESP32S3BETA2ROM::ESP32S3BETA2ROM(SerialPortPtr port, int baud, bool trace_enabled, LinkContext ctx)
    : ESP32ROM(std::move(port), baud, trace_enabled, std::move(ctx)) {}

ESP32S3BETA2ROM::ESP32S3BETA2ROM(const std::string& port, int baud, bool trace_enabled, LinkContext ctx)
    : ESP32ROM(port, baud, trace_enabled, std::move(ctx)) {}

ESPLoader::StubFactory ESP32S3BETA2ROM::STUB_CLASS() const {
    return stub_factory<ESP32S3BETA2ROM, ESP32S3BETA2StubLoader>();
}

void ESP32S3BETA2ROM::override_vddsdio(const std::string& /*new_voltage*/) {
    // Thrown at once, before anything is sent.
    throw NotImplementedInROMError("VDD_SDIO overrides are not supported for ESP32-S3");
}

Bytes ESP32S3BETA2ROM::read_mac() {
    return read_mac_words(MAC_EFUSE_REG());
}

} // namespace romlink
