// The one table of chip facts (romlink/facts/ChipFacts.cpp), family by
// family: against itself, and against what the link's chip classes and the
// image formats expose. A new family's entry must pass all of it (the list of
// what to fill in is at the top of ChipFacts.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "LinkFixture.h"
#include "romlink/ESPLoader.h"
#include "romlink/chips/ESP32.h"
#include "romlink/chips/ESP8266.h"
#include "romlink/facts/ChipFacts.h"
#include "romlink/image/ChipFormats.h"
#include "romlink/image/Elf.h"

namespace {
using romlink::ChipClass;
using romlink::ESPLoader;
using romlink::facts::ChipFacts;
using romlink::facts::FlashSize;
using romlink::facts::ImageFamily;
namespace facts = romlink::facts;
namespace img = romlink::image;

// Unsigned 32-bit arithmetic is wide enough for the largest limit below: 128 * MB is 0x8000000.
constexpr uint32_t KB = 1024;
constexpr uint32_t MB = 1024 * KB;

// What each image family's header can say (chipfacts images.md, sections 1
// and 3), restated here rather than read from the table under test.
struct FamilyRules {
    uint32_t smallest;
    uint32_t largest;
};
FamilyRules rules_of(ImageFamily family) {
    return family == ImageFamily::Esp8266 ? FamilyRules{256 * KB, 16 * MB} : FamilyRules{1 * MB, 128 * MB};
}
// The header code a size must have: the ESP8266's table, or 1MB << code on
// the ESP32 family.
int expected_code(ImageFamily family, const FlashSize& size) {
    if (family == ImageFamily::Esp32) {
        // The shift is done in 64 bits because 1MB << 12 is already 2^32 and would wrap to 0 in 32
        // bits. A 4MB size matches at code 2; a size that is no power-of-two multiple of 1MB
        // matches nothing and gives -1, which no table code equals.
        for (int code = 0; code < 16; ++code)
            if (uint64_t(MB) << code == size.bytes)
                return code;
        return -1;
    }
    // The lookup goes by name, not by bytes, because 2MB and 2MB-c1 are equally large but have
    // codes 3 and 5. Code 7 belongs to no name here.
    const std::pair<const char*, int> esp8266[] = {{"512KB", 0},  {"256KB", 1}, {"1MB", 2},
                                                   {"2MB", 3},    {"4MB", 4},   {"2MB-c1", 5},
                                                   {"4MB-c1", 6}, {"8MB", 8},   {"16MB", 9}};
    for (const auto& [name, code] : esp8266)
        if (size.name == name)
            return code;
    return -1;
}

// Null means that no chip class is detected under this exact name; the tests below use that as an
// expected result for families without a link class.
const ChipClass* detection_entry(const std::string& name) {
    for (const ChipClass& cls : ESPLoader::detection_table())
        if (cls.chip_name == name)
            return &cls;
    return nullptr;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name. Keys qualify
// because NamesKeyAndElfMachine holds them to lower-case letters and digits.
std::string key_of(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

// One family, by key.
class FamilyFacts : public romtest::LinkTest, public ::testing::WithParamInterface<std::string> {
protected:
    // Returns a reference to the table's own entry, not a copy, since several tests compare
    // addresses with what the lookup functions return. The parameters come from the same table, so
    // the throw is reached only if the two disagree.
    const ChipFacts& chip() const {
        for (const ChipFacts& c : facts::chip_facts())
            if (c.key == GetParam())
                return c;
        throw std::logic_error("no family " + GetParam());
    }
};

TEST_P(FamilyFacts, SizesAscendWithinTheFamilysLimitsWithUniqueCodes) {
    const ChipFacts& c = chip();
    const FamilyRules rules = rules_of(c.family);
    ASSERT_FALSE(c.sizes.empty());
    // Both sets find duplicates through insert, whose second member is false when the value was
    // already there.
    std::set<int> codes;
    std::set<std::string> names;
    uint32_t previous = 0;
    for (const FlashSize& s : c.sizes) {
        SCOPED_TRACE(s.name);
        // Equal neighbours are allowed, because variants such as 2MB and 2MB-c1 share one byte
        // count.
        EXPECT_GE(s.bytes, previous) << "sizes are listed smallest first";
        previous = s.bytes;
        EXPECT_GE(s.bytes, rules.smallest);
        EXPECT_LE(s.bytes, rules.largest);
        EXPECT_LT(s.code, 16) << "the code is a header nibble";
        EXPECT_EQ(int(s.code), expected_code(c.family, s));
        EXPECT_TRUE(codes.insert(s.code).second) << "header code used twice";
        EXPECT_TRUE(names.insert(s.name).second) << "name used twice";
        // The name says the bytes, to the link and to the image formats.
        EXPECT_EQ(romlink::flash_size_bytes(s.name), s.bytes);
        EXPECT_EQ(img::size_bytes(s.name), std::optional<uint32_t>(s.bytes));
        // Comparing addresses proves that the lookup finds this very entry; a search by byte count
        // could return the other variant of the same size.
        EXPECT_EQ(facts::find_flash_size(c, s.name), &s);
    }
}

// Unlike the size codes, the frequency codes are not compared with expected values, only checked
// for range and for duplicates within the family.
TEST_P(FamilyFacts, FrequencyCodesAreUniqueNibbles) {
    const ChipFacts& c = chip();
    ASSERT_FALSE(c.frequencies.empty());
    std::set<int> codes;
    std::set<std::string> names;
    for (const facts::FlashFrequency& f : c.frequencies) {
        EXPECT_LT(f.code, 16) << f.name;
        EXPECT_TRUE(codes.insert(f.code).second) << f.name;
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
    }
}

TEST_P(FamilyFacts, BootOffsetIsASectorInsideTheSmallestFlash) {
    const ChipFacts& c = chip();
    EXPECT_EQ(c.boot_offset % 0x1000, 0u);
    // The first size is the smallest only because the list ascends, and front() needs a list that
    // is not empty. SizesAscendWithinTheFamilysLimitsWithUniqueCodes checks both.
    EXPECT_LT(c.boot_offset, c.sizes.front().bytes);
    if (c.family == ImageFamily::Esp8266) {
        EXPECT_EQ(c.boot_offset, 0u);
    }
}

TEST_P(FamilyFacts, FlashWindowsApartAndInsideTheMemoryMap) {
    const ChipFacts& c = chip();
    ASSERT_FALSE(c.memory_map.empty());
    for (const facts::MemoryRegion& r : c.memory_map) {
        EXPECT_FALSE(r.name.empty());
        // Regions and windows are treated as half-open: end is the first address after them, so an
        // empty or reversed region fails here.
        EXPECT_LT(r.start, r.end) << r.name;
    }
    EXPECT_FALSE(c.irom.empty());
    // The ESP8266 maps code and constants through one window.
    EXPECT_EQ(c.drom.empty(), c.family == ImageFamily::Esp8266);
    if (!c.drom.empty()) {
        // Two windows are apart when one ends at or before the start of the other; windows that
        // merely touch pass.
        EXPECT_TRUE(c.irom.end <= c.drom.start || c.drom.end <= c.irom.start) << "irom and drom overlap";
    }
    for (const facts::AddressWindow* w : {&c.irom, &c.drom}) {
        if (w->empty())
            continue;
        // Load address 0 marks a padding segment, never flash.
        EXPECT_GE(w->start, 0x10000000u);
        // One single region has to hold the whole window. A window that runs across two adjoining
        // regions fails even if together they cover it.
        const bool inside =
            std::any_of(c.memory_map.begin(), c.memory_map.end(),
                        [&](const facts::MemoryRegion& r) { return r.start <= w->start && w->end <= r.end; });
        EXPECT_TRUE(inside) << std::hex << w->start << "-" << w->end
                            << " lies in no region of the memory map";
    }
}

TEST_P(FamilyFacts, NamesKeyAndElfMachine) {
    const ChipFacts& c = chip();
    EXPECT_FALSE(c.name.empty());
    EXPECT_FALSE(c.key.empty());
    // all_of is true for an empty string, which is why the key is checked for emptiness
    // separately.
    EXPECT_TRUE(std::all_of(c.key.begin(), c.key.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    })) << c.key;
    // The same function takes either the key or the display name, and both must lead to the same
    // entry.
    EXPECT_EQ(facts::find_chip_facts(c.key), &c);
    EXPECT_EQ(facts::find_chip_facts(c.name), &c);
    EXPECT_TRUE(c.elf_machine == img::EM_XTENSA || c.elf_machine == img::EM_RISCV) << c.elf_machine;
    // Image chip IDs are looked up only for the ESP32 family; an ESP8266 entry's ID is not
    // expected to resolve to a name.
    if (c.family == ImageFamily::Esp32) {
        EXPECT_EQ(facts::image_chip_name(c.image_chip_id), std::optional<std::string>(c.name));
    }
}

TEST_P(FamilyFacts, TheImageFormatsShowTheFacts) {
    const ChipFacts& c = chip();
    const img::ChipFormat* f = img::find_chip_format(c.key);
    ASSERT_NE(f, nullptr);
    // The format must point at the facts entry itself. The fields compared after this are the
    // format's own, so each could differ from the table even when the pointer is right.
    EXPECT_EQ(f->facts, &c);
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->key, c.key);
    EXPECT_EQ(f->family, c.family);
    EXPECT_EQ(f->image_chip_id, c.image_chip_id);
    EXPECT_EQ(f->bootloader_offset, c.boot_offset);
    EXPECT_EQ(f->elf_machine, c.elf_machine);
    EXPECT_EQ(f->irom.start, c.irom.start);
    EXPECT_EQ(f->irom.end, c.irom.end);
    EXPECT_EQ(f->drom.start, c.drom.start);
    EXPECT_EQ(f->drom.end, c.drom.end);
    // A mismatch in length has to stop the test here, because the loop indexes both lists with the
    // same i.
    ASSERT_EQ(f->sizes.size(), c.sizes.size());
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        EXPECT_EQ(f->sizes[i].name, c.sizes[i].name);
        EXPECT_EQ(f->sizes[i].code, c.sizes[i].code);
    }
    ASSERT_EQ(f->frequencies.size(), c.frequencies.size());
    for (std::size_t i = 0; i < c.frequencies.size(); ++i) {
        EXPECT_EQ(f->frequencies[i].name, c.frequencies[i].name);
        EXPECT_EQ(f->frequencies[i].code, c.frequencies[i].code);
    }
}

TEST_P(FamilyFacts, TheChipClassShowsTheFacts) {
    const ChipFacts& c = chip();
    const ChipClass* cls = detection_entry(c.name);
    // A family without a chip class must also be absent from the detection table. The test then
    // ends, as there is no loader to compare.
    if (!c.has_link_class) {
        EXPECT_EQ(cls, nullptr) << c.name << " is detected but its facts say it has no chip class";
        return;
    }
    ASSERT_NE(cls, nullptr) << c.name << " has no entry in the detection table";
    // The loader is built on the fixture's scripted port, so its accessors can be read without a
    // device.
    const romlink::LoaderPtr esp = cls->construct(port, ESPLoader::ESP_ROM_BAUD, false, context());
    EXPECT_EQ(esp->CHIP_NAME(), c.name);
    ASSERT_EQ(esp->FLASH_SIZES().size(), c.sizes.size());
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        EXPECT_EQ(esp->FLASH_SIZES()[i].name, c.sizes[i].name);
        // The table holds the bare nibble, while the loader holds it in the upper half of a byte:
        // code 2 becomes 0x20. parse_flash_size_arg must return the same shifted form for the
        // size's name.
        EXPECT_EQ(esp->FLASH_SIZES()[i].code, c.sizes[i].code << 4);
        EXPECT_EQ(esp->parse_flash_size_arg(c.sizes[i].name), c.sizes[i].code << 4);
    }
    EXPECT_EQ(esp->BOOTLOADER_FLASH_OFFSET(), c.boot_offset);
    ASSERT_EQ(esp->MEMORY_MAP().size(), c.memory_map.size());
    for (std::size_t i = 0; i < c.memory_map.size(); ++i) {
        EXPECT_EQ(esp->MEMORY_MAP()[i].name, c.memory_map[i].name);
        EXPECT_EQ(esp->MEMORY_MAP()[i].start, c.memory_map[i].start);
        EXPECT_EQ(esp->MEMORY_MAP()[i].end, c.memory_map[i].end);
    }
    EXPECT_EQ(esp->IS_ESP32_FAMILY(), c.family == ImageFamily::Esp32);
    // The address windows are not read through the ESPLoader pointer, so the cast picks the class
    // that offers them. The ESP8266 branch compares only irom, since that family's drom is empty,
    // and a class of neither kind is reported rather than skipped.
    if (const auto* esp32 = dynamic_cast<const romlink::ESP32ROM*>(esp.get())) {
        EXPECT_EQ(esp32->IMAGE_CHIP_ID(), c.image_chip_id);
        EXPECT_EQ(esp32->IROM_MAP_START(), c.irom.start);
        EXPECT_EQ(esp32->IROM_MAP_END(), c.irom.end);
        EXPECT_EQ(esp32->DROM_MAP_START(), c.drom.start);
        EXPECT_EQ(esp32->DROM_MAP_END(), c.drom.end);
    } else if (const auto* esp8266 = dynamic_cast<const romlink::ESP8266ROM*>(esp.get())) {
        EXPECT_EQ(esp8266->IROM_MAP_START(), c.irom.start);
        EXPECT_EQ(esp8266->IROM_MAP_END(), c.irom.end);
    } else {
        ADD_FAILURE() << c.name << "'s chip class derives from neither ESP8266ROM nor ESP32ROM";
    }
}

// Each table entry becomes one parameter, so a family added to the table runs through all the
// FamilyFacts tests without a change here.
std::vector<std::string> all_families() {
    std::vector<std::string> out;
    for (const ChipFacts& c : facts::chip_facts())
        out.push_back(c.key);
    return out;
}

INSTANTIATE_TEST_SUITE_P(ChipFacts, FamilyFacts, ::testing::ValuesIn(all_families()), key_of);

// ---- across families ------------------------------------------------------------

TEST(ChipFactsTable, KeysNamesAndImageChipIdsAreUnique) {
    std::set<std::string> keys, names;
    std::set<uint16_t> ids;
    for (const ChipFacts& c : facts::chip_facts()) {
        EXPECT_TRUE(keys.insert(c.key).second) << c.key;
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        // Only ESP32-family IDs go into the set, so the ESP8266 entry's ID may coincide with one
        // of them.
        if (c.family == ImageFamily::Esp32) {
            EXPECT_TRUE(ids.insert(c.image_chip_id).second) << c.name << ": chip ID " << c.image_chip_id;
        }
    }
    // The names and IDs collected above are reused, so these chips may clash neither with each
    // other nor with a family that has full facts.
    for (const facts::OtherImageChip& o : facts::other_image_chips()) {
        EXPECT_TRUE(names.insert(o.name).second) << o.name;
        EXPECT_TRUE(ids.insert(o.image_chip_id).second) << o.name << ": chip ID " << o.image_chip_id;
        EXPECT_EQ(facts::image_chip_name(o.image_chip_id), std::optional<std::string>(o.name));
    }
    // This ID must stay unassigned: the lookup has to answer with no name rather than a default.
    EXPECT_EQ(facts::image_chip_name(0xFFFF), std::nullopt);
    EXPECT_EQ(facts::chip_facts().front().family, ImageFamily::Esp8266);
}

// The first loop goes from detected classes to facts, the second from facts to classes. Together
// they catch an entry added on one side only, and a has_link_class flag that is wrong either way.
TEST(ChipFactsTable, EveryDetectedFamilyHasFactsAndViceVersa) {
    for (const ChipClass& cls : ESPLoader::detection_table()) {
        const ChipFacts* c = facts::find_chip_facts(cls.chip_name);
        ASSERT_NE(c, nullptr) << cls.chip_name << " is detected but has no chip facts";
        // Finding the entry is not enough, because find_chip_facts also accepts a key; the name is
        // therefore compared as well.
        EXPECT_EQ(c->name, cls.chip_name) << "the facts must carry the chip class's CHIP_NAME exactly";
        EXPECT_TRUE(c->has_link_class) << cls.chip_name;
    }
    for (const ChipFacts& c : facts::chip_facts()) {
        if (c.has_link_class) {
            EXPECT_NE(detection_entry(c.name), nullptr) << c.name;
        }
    }
}

// Position matters as well as presence: format i must point at facts entry i.
TEST(ChipFactsTable, TheImageFormatsListEveryFamilyInOrder) {
    ASSERT_EQ(img::chip_formats().size(), facts::chip_facts().size());
    for (std::size_t i = 0; i < facts::chip_facts().size(); ++i)
        EXPECT_EQ(img::chip_formats()[i].facts, &facts::chip_facts()[i]);
}

TEST(ChipFactsTable, JedecCapacitiesNameSizesOfTheFamilies) {
    ASSERT_FALSE(facts::jedec_capacities().empty());
    // Starting at -1 lets a code of 0 pass the strict comparison, which also rules out duplicates.
    int previous = -1;
    for (const facts::JedecCapacity& j : facts::jedec_capacities()) {
        SCOPED_TRACE(j.name);
        EXPECT_GT(int(j.code), previous);
        previous = j.code;
        // The code is the exponent of the byte count: 0x12 is 18, and 1 << 18 is 262144 bytes, or
        // 256KB.
        EXPECT_EQ(j.bytes, uint32_t(1) << j.code);
        EXPECT_EQ(romlink::flash_size_bytes(j.name), j.bytes);
        EXPECT_EQ(facts::find_jedec_capacity(j.code), &j);
        EXPECT_EQ(romlink::detected_flash_size_name(j.code), std::optional<std::string>(j.name));
        bool named = false;
        for (const ChipFacts& c : facts::chip_facts()) {
            // Null means that this family has no size for the code. The image formats must then
            // give an empty optional, and otherwise the same name and code.
            const FlashSize* size = facts::detected_flash_size(c, j.code);
            // The image formats answer the same.
            const std::optional<img::NamedCode> shown =
                img::detected_flash_size(*img::find_chip_format(c.key), j.code);
            EXPECT_EQ(shown.has_value(), size != nullptr) << c.name;
            if (size) {
                // The entry may carry the name of a variant, but its byte count must be that of
                // the detected capacity.
                EXPECT_EQ(size->bytes, j.bytes) << c.name;
                EXPECT_EQ(shown->name, size->name) << c.name;
                EXPECT_EQ(shown->code, size->code) << c.name;
                named = true;
            } else {
                // Only a size the family's header cannot name is left out.
                EXPECT_EQ(facts::find_flash_size(c, j.name), nullptr) << c.name;
            }
        }
        EXPECT_TRUE(named) << "no family can name this size";
    }
    // By the exponent rule 0x19 would be 32MB; the table has no entry for it, and the lookup must
    // not calculate one.
    EXPECT_EQ(facts::find_jedec_capacity(0x19), nullptr);
    // A 256KB flash on an ESP32: the family's header has no such size.
    EXPECT_EQ(facts::detected_flash_size(*facts::find_chip_facts("esp32"), 0x12), nullptr);
    // The same code on the ESP8266 gives header code 1, the one expected_code lists for 256KB.
    EXPECT_EQ(facts::detected_flash_size(*facts::find_chip_facts("esp8266"), 0x12)->code, 0x1);
}

} // namespace
