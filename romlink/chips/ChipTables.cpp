/*
 * Looks up a chip family's facts by exact name and derives its flash size table, answering unknown
 * names with an empty entry instead of an error.
 */
#include "romlink/chips/ChipTables.h"

#include <map>

namespace romlink {

const facts::ChipFacts& facts_of(const std::string& chip_name) {
    for (const facts::ChipFacts& chip : facts::chip_facts())
        if (chip.name == chip_name)
            return chip;
    static const facts::ChipFacts none = [] {
        facts::ChipFacts c;
        c.has_link_class = false;
        return c;
    }();
    return none;
}

const FlashSizeTable& flash_size_table(const std::string& chip_name) {
    // Built on first use and never changed afterwards, so the returned references stay valid.
    static const std::map<std::string, FlashSizeTable> tables = [] {
        std::map<std::string, FlashSizeTable> out;
        for (const facts::ChipFacts& chip : facts::chip_facts()) {
            FlashSizeTable& table = out[chip.name];
            // The size code moves to the high four bits: code 2 is stored as 0x20.
            for (const facts::FlashSize& size : chip.sizes)
                table.push_back({size.name, static_cast<uint8_t>(size.code << 4)});
        }
        return out;
    }();
    static const FlashSizeTable none;
    const auto it = tables.find(chip_name);
    return it == tables.end() ? none : it->second;
}

} // namespace romlink
