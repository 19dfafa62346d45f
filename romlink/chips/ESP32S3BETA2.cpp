#include "romlink/chips/ESP32S3BETA2.h"

namespace romlink {

ESP32S3BETA2ROM::ESP32S3BETA2ROM(SerialPortPtr port, int baud, bool trace_enabled, LinkContext ctx)
    : ESP32ROM(std::move(port), baud, trace_enabled, std::move(ctx)) {}

ESP32S3BETA2ROM::ESP32S3BETA2ROM(const std::string& port, int baud, bool trace_enabled, LinkContext ctx)
    : ESP32ROM(port, baud, trace_enabled, std::move(ctx)) {}

ESPLoader::StubFactory ESP32S3BETA2ROM::STUB_CLASS() const {
    return stub_factory<ESP32S3BETA2ROM, ESP32S3BETA2StubLoader>();
}

const MemoryMap& ESP32S3BETA2ROM::MEMORY_MAP() const {
    static const MemoryMap map = {
        {"PADDING", 0x00000000, 0x00010000},
        {"DROM", 0x3C000000, 0x3D000000},
        {"EXTRAM_DATA", 0x3D000000, 0x3E000000},
        {"RTC_DRAM", 0x600FE000, 0x60100000},
        {"BYTE_ACCESSIBLE", 0x3FC88000, 0x3FD00000},
        {"MEM_INTERNAL", 0x3FC88000, 0x403E2000},
        {"DRAM", 0x3FC88000, 0x3FD00000},
        {"IROM_MASK", 0x40000000, 0x4001A100},
        {"IRAM", 0x40370000, 0x403E0000},
        {"RTC_IRAM", 0x600FE000, 0x60100000},
        {"IROM", 0x42000000, 0x42800000},
        {"RTC_DATA", 0x50000000, 0x50002000},
    };
    return map;
}

void ESP32S3BETA2ROM::override_vddsdio(const std::string& /*new_voltage*/) {
    throw NotImplementedInROMError("VDD_SDIO overrides are not supported for ESP32-S3");
}

Bytes ESP32S3BETA2ROM::read_mac() {
    return read_mac_words(MAC_EFUSE_REG());
}

} // namespace romlink
