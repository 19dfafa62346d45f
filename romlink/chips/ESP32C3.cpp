/*
 * Replaces the ESP32 queries that depend on its efuse layout with reads of the C3's own registers,
 * and refuses the supply voltage override.
 */
#include "romlink/chips/ESP32C3.h"

namespace romlink {
namespace {
constexpr uint32_t PKG_VERSION_OFFS = 0x50;
} // namespace

ESP32C3ROM::ESP32C3ROM(SerialPortPtr port, int baud, bool trace_enabled, LinkContext ctx)
    : ESP32ROM(std::move(port), baud, trace_enabled, std::move(ctx)) {}

ESP32C3ROM::ESP32C3ROM(const std::string& port, int baud, bool trace_enabled, LinkContext ctx)
    : ESP32ROM(port, baud, trace_enabled, std::move(ctx)) {}

ESPLoader::StubFactory ESP32C3ROM::STUB_CLASS() const {
    return stub_factory<ESP32C3ROM, ESP32C3StubLoader>();
}

uint32_t ESP32C3ROM::get_pkg_version() {
    // Reads its register directly instead of calling the base method, which would throw here
    // because ESP32_EFUSE_WORDS is false.
    return (read_reg(EFUSE_BASE() + PKG_VERSION_OFFS) >> 21) & 0x7;
}

std::string ESP32C3ROM::get_chip_description() {
    return get_pkg_version() == 0 ? "ESP32-C3" : "unknown ESP32-C3";
}

void ESP32C3ROM::override_vddsdio(const std::string& /*new_voltage*/) {
    throw NotImplementedInROMError("VDD_SDIO overrides are not supported for ESP32-C3");
}

Bytes ESP32C3ROM::read_mac() {
    // The base class assembles the bytes; only the register address differs.
    return read_mac_words(MAC_EFUSE_REG());
}

} // namespace romlink
