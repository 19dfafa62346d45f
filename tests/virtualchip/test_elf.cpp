// The ELF reader the board puts programs into memory with: segments by
// their load address with the rest of their memory size zeroed, headers
// that are not PT_LOAD skipped, and files it cannot trust refused.
#include <gtest/gtest.h>

#include <map>

#include "cpu/Elf.h"

using namespace vchip::cpu;

namespace {

struct Segment {
    uint32_t type, vaddr, paddr, flags;
    std::vector<uint8_t> bytes;
    uint32_t memSize;
};

void put(std::vector<uint8_t>& f, std::size_t at, uint32_t v, unsigned size) {
    if (f.size() < at + size)
        f.resize(at + size);
    for (unsigned i = 0; i < size; ++i)
        f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 32-bit little-endian executable: header, program headers, the bytes.
std::vector<uint8_t> elfFile(uint16_t machine, uint32_t entry, const std::vector<Segment>& segments) {
    std::vector<uint8_t> f(52, 0);
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = 1, f[5] = 1, f[6] = 1;
    put(f, 16, 2, 2); // ET_EXEC
    put(f, 18, machine, 2);
    put(f, 20, 1, 4);
    put(f, 24, entry, 4);
    put(f, 28, 52, 4); // program headers right after the header
    put(f, 40, 52, 2);
    put(f, 42, 32, 2);
    put(f, 44, static_cast<uint32_t>(segments.size()), 2);
    std::size_t data = 52 + 32 * segments.size();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const std::size_t ph = 52 + 32 * i;
        put(f, ph, s.type, 4);
        put(f, ph + 4, static_cast<uint32_t>(data), 4);
        put(f, ph + 8, s.vaddr, 4);
        put(f, ph + 12, s.paddr, 4);
        put(f, ph + 16, static_cast<uint32_t>(s.bytes.size()), 4);
        put(f, ph + 20, s.memSize, 4);
        put(f, ph + 24, s.flags, 4);
        f.resize(data);
        f.insert(f.end(), s.bytes.begin(), s.bytes.end());
        data = f.size();
    }
    return f;
}

TEST(ElfReader, LoadsSegmentsAtTheirLoadAddressAndZeroesTheRest) {
    const auto file = elfFile(ElfImage::RISCV, 0x40380010,
                              {{1, 0x40380000, 0x40380000, 5, {1, 2, 3, 4}, 4},
                               {0x70000003, 0, 0, 4, {9, 9}, 0}, // attributes: not loaded
                               {1, 0x3FC80000, 0x42000000, 6, {7, 8}, 6}});
    const ElfImage image = parseElf(file, ElfImage::RISCV);
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_TRUE(image.segments[0].executable);
    EXPECT_FALSE(image.segments[1].executable);
    EXPECT_EQ(image.segments[1].runAddr, 0x3FC80000u);

    std::map<uint32_t, uint8_t> memory;
    const uint32_t entry = loadElf(image, [&](uint32_t addr, const uint8_t* bytes, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            memory[addr + i] = bytes[i];
    });
    EXPECT_EQ(entry, 0x40380010u);
    const std::map<uint32_t, uint8_t> expected = {
        {0x40380000, 1}, {0x40380001, 2}, {0x40380002, 3}, {0x40380003, 4}, {0x42000000, 7},
        {0x42000001, 8}, {0x42000002, 0}, {0x42000003, 0}, {0x42000004, 0}, {0x42000005, 0},
    };
    EXPECT_EQ(memory, expected);
}

TEST(ElfReader, RefusesWhatItCannotTrust) {
    const std::vector<Segment> one = {{1, 0x1000, 0x1000, 5, {1, 2, 3, 4}, 4}};
    const auto good = elfFile(ElfImage::RISCV, 0x1000, one);
    ASSERT_NO_THROW(parseElf(good, ElfImage::RISCV));

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint16_t machine;
    } cases[] = {
        {"not ELF at all", std::vector<uint8_t>(64, 'x'), 0},
        {"64-bit",
         [&] {
             auto f = good;
             f[4] = 2;
             return f;
         }(),
         0},
        {"big endian",
         [&] {
             auto f = good;
             f[5] = 2;
             return f;
         }(),
         0},
        {"a relocatable object",
         [&] {
             auto f = good;
             f[16] = 1;
             return f;
         }(),
         0},
        {"for another machine", elfFile(ElfImage::XTENSA, 0x1000, one), ElfImage::RISCV},
        {"cut inside the program headers", std::vector<uint8_t>(good.begin(), good.begin() + 70), 0},
        {"cut inside a segment", std::vector<uint8_t>(good.begin(), good.end() - 1), 0},
        {"more in the file than in memory", elfFile(ElfImage::RISCV, 0, {{1, 0, 0, 5, {1, 2, 3, 4}, 2}}), 0},
    };
    for (const Case& c : cases)
        EXPECT_THROW(parseElf(c.file, c.machine), ElfError) << c.what;
}

} // namespace
