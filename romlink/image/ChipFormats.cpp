/*
 * Turns the chip facts into the records the image code works with and translates between header
 * codes and the names people type. The table is built once, on the first call to chip_formats(),
 * and is shared read-only after that. Each record keeps a pointer back to its facts entry, which
 * chip lookup and flash size detection rely on. Lookups by name in the code tables ignore case and
 * punctuation, and a code without a name still yields printable text.
 */
#include "romlink/image/ChipFormats.h"

#include <cctype>

namespace romlink::image {
namespace {

// Keeps letters and digits only, lowercased, so "2MB-c1" becomes "2mbc1". The casts to unsigned
// char are needed because the ctype functions are undefined for most negative values.
std::string folded(const std::string& name) {
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

ChipFormat format_of(const facts::ChipFacts& f) {
    ChipFormat c;
    c.name = f.name;
    c.key = f.key;
    c.family = f.family;
    c.image_chip_id = f.image_chip_id;
    c.bootloader_offset = f.boot_offset;
    c.elf_machine = f.elf_machine;
    c.irom = f.irom;
    c.drom = f.drom;
    for (const facts::FlashSize& size : f.sizes)
        c.sizes.push_back({size.name, size.code});
    for (const facts::FlashFrequency& freq : f.frequencies)
        c.frequencies.push_back({freq.name, freq.code});
    // Stored as an address, not a copy, so the facts table must outlive the formats and must not
    // move its entries.
    c.facts = &f;
    return c;
}

} // namespace

const std::vector<ChipFormat>& chip_formats() {
    static const std::vector<ChipFormat> table = [] {
        std::vector<ChipFormat> out;
        for (const facts::ChipFacts& f : facts::chip_facts())
            out.push_back(format_of(f));
        return out;
    }();
    return table;
}

const ChipFormat* find_chip_format(const std::string& name) {
    const facts::ChipFacts* found = facts::find_chip_facts(name);
    if (!found)
        return nullptr;
    // Matches by address, so find_chip_facts() has to return an entry of the same table that
    // chip_facts() hands out.
    for (const ChipFormat& chip : chip_formats())
        if (chip.facts == found)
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
    // At most four digits keeps std::stoul and the KB product in range: 9999 * 1024 is 10238976.
    if (digits == 0 || digits > 4)
        return std::nullopt;
    const uint32_t n = static_cast<uint32_t>(std::stoul(f.substr(0, digits)));
    // Only the two characters after the digits count, so "2MB-c1" gives 2 * 1024 * 1024 = 2097152.
    const std::string unit = f.substr(digits, 2);
    if (unit == "kb")
        return n * 1024u;
    if (unit == "mb" && n <= 128)
        return n * 1024u * 1024u;
    return std::nullopt;
}

std::optional<NamedCode> detected_flash_size(const ChipFormat& chip, uint8_t capacity_code) {
    if (!chip.facts)
        return std::nullopt;
    if (const facts::FlashSize* size = facts::detected_flash_size(*chip.facts, capacity_code))
        return NamedCode{size->name, size->code};
    return std::nullopt;
}

} // namespace romlink::image
