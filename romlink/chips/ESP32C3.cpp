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

const MemoryMap& ESP32C3ROM::MEMORY_MAP() const {
    static const MemoryMap map = {
        {"PADDING", 0x00000000, 0x00010000},       {"DROM", 0x3C000000, 0x3C800000},
        {"DRAM", 0x3FC80000, 0x3FCE0000},          {"BYTE_ACCESSIBLE", 0x3FC88000, 0x3FD00000},
        {"DROM_MASK", 0x3FF00000, 0x3FF20000},     {"IROM_MASK", 0x40000000, 0x40060000},
        {"IROM", 0x42000000, 0x42800000},          {"IRAM", 0x4037C000, 0x403E0000},
        {"RTC_IRAM", 0x50000000, 0x50002000},      {"RTC_DRAM", 0x50000000, 0x50002000},
        {"MEM_INTERNAL2", 0x600FE000, 0x60100000},
    };
    return map;
}

uint32_t ESP32C3ROM::get_pkg_version() {
    return (read_reg(EFUSE_BASE() + PKG_VERSION_OFFS) >> 21) & 0x7;
}

std::string ESP32C3ROM::get_chip_description() {
    return get_pkg_version() == 0 ? "ESP32-C3" : "unknown ESP32-C3";
}

void ESP32C3ROM::override_vddsdio(const std::string& /*new_voltage*/) {
    throw NotImplementedInROMError("VDD_SDIO overrides are not supported for ESP32-C3");
}

Bytes ESP32C3ROM::read_mac() {
    return read_mac_words(MAC_EFUSE_REG());
}

} // namespace romlink
