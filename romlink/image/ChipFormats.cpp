#include "romlink/image/ChipFormats.h"

#include <cctype>

namespace romlink::image {
namespace {

std::string folded(const std::string& name) {
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

const std::vector<NamedCode> ESP8266_SIZES = {
    {"256KB", 1},  {"512KB", 0},  {"1MB", 2}, {"2MB", 3},  {"4MB", 4},
    {"2MB-c1", 5}, {"4MB-c1", 6}, {"8MB", 8}, {"16MB", 9},
};
const std::vector<NamedCode> ESP32_SIZES = {
    {"1MB", 0}, {"2MB", 1}, {"4MB", 2}, {"8MB", 3}, {"16MB", 4}, {"32MB", 5}, {"64MB", 6}, {"128MB", 7},
};
const std::vector<NamedCode> FREQUENCIES = {{"40m", 0x0}, {"26m", 0x1}, {"20m", 0x2}, {"80m", 0xF}};

} // namespace

const std::vector<ChipFormat>& chip_formats() {
    static const std::vector<ChipFormat> table = {
        {"ESP8266",
         "esp8266",
         Family::Esp8266,
         0,
         0x0,
         94,
         {0x40200000, 0x40300000},
         {},
         ESP8266_SIZES,
         FREQUENCIES},
        {"ESP32",
         "esp32",
         Family::Esp32,
         0x0000,
         0x1000,
         94,
         {0x400D0000, 0x40400000},
         {0x3F400000, 0x3F800000},
         ESP32_SIZES,
         FREQUENCIES},
        {"ESP32-S2",
         "esp32s2",
         Family::Esp32,
         0x0002,
         0x1000,
         94,
         {0x40080000, 0x40800000},
         {0x3F000000, 0x3FF80000},
         ESP32_SIZES,
         FREQUENCIES},
        {"ESP32-S3(beta2)",
         "esp32s3beta2",
         Family::Esp32,
         0x0004,
         0x0,
         94,
         {0x42000000, 0x42800000},
         {0x3C000000, 0x3D000000},
         ESP32_SIZES,
         FREQUENCIES},
        {"ESP32-S3",
         "esp32s3",
         Family::Esp32,
         0x0009,
         0x0,
         94,
         {0x42000000, 0x44000000},
         {0x3C000000, 0x3E000000},
         ESP32_SIZES,
         FREQUENCIES},
        {"ESP32-C3",
         "esp32c3",
         Family::Esp32,
         0x0005,
         0x0,
         243,
         {0x42000000, 0x42800000},
         {0x3C000000, 0x3C800000},
         ESP32_SIZES,
         FREQUENCIES},
    };
    return table;
}

const ChipFormat* find_chip_format(const std::string& name) {
    const std::string wanted = folded(name);
    for (const ChipFormat& chip : chip_formats())
        if (folded(chip.key) == wanted || folded(chip.name) == wanted)
            return &chip;
    return nullptr;
}

std::string chip_format_keys() {
    std::string out;
    for (const ChipFormat& chip : chip_formats())
        out += (out.empty() ? "" : ", ") + chip.key;
    return out;
}

const std::vector<NamedCode>& flash_modes() {
    static const std::vector<NamedCode> modes = {{"qio", 0}, {"qout", 1}, {"dio", 2}, {"dout", 3}};
    return modes;
}

std::optional<uint8_t> code_of(const std::vector<NamedCode>& table, const std::string& name) {
    for (const NamedCode& entry : table)
        if (folded(entry.name) == folded(name))
            return entry.code;
    return std::nullopt;
}

std::string name_of(const std::vector<NamedCode>& table, uint8_t code) {
    for (const NamedCode& entry : table)
        if (entry.code == code)
            return entry.name;
    char text[32];
    std::snprintf(text, sizeof text, "unknown (0x%x)", code);
    return text;
}

std::string names_of(const std::vector<NamedCode>& table) {
    std::string out;
    for (const NamedCode& entry : table)
        out += (out.empty() ? "" : ", ") + entry.name;
    return out;
}

std::optional<uint32_t> size_bytes(const std::string& name) {
    const std::string f = folded(name);
    std::size_t digits = 0;
    while (digits < f.size() && std::isdigit(static_cast<unsigned char>(f[digits])))
        ++digits;
    if (digits == 0 || digits > 4)
        return std::nullopt;
    const uint32_t n = static_cast<uint32_t>(std::stoul(f.substr(0, digits)));
    const std::string unit = f.substr(digits, 2);
    if (unit == "kb")
        return n * 1024u;
    if (unit == "mb" && n <= 128)
        return n * 1024u * 1024u;
    return std::nullopt;
}

} // namespace romlink::image
