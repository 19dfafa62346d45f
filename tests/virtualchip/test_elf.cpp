// The ELF loader the virtual cores take their programs from: what it keeps
// of a well-formed file, and that a broken one is refused instead of read
// past its end.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "testing/virtualchip/cpu/Elf.h"

using namespace vchip::cpu;

namespace {

// Overwrites `size` bytes at `at`, lowest byte first. It never grows the string, so the range must
// already exist.
void put(std::string& f, std::size_t at, uint32_t v, unsigned size) {
    for (unsigned i = 0; i < size; ++i)
        f[at + i] = static_cast<char>(v >> (8 * i));
}

// The first six words of a 32-byte program header, in file order. The last two, flags and
// alignment, stay zero in the files built here.
struct Phdr {
    uint32_t type, offset, vaddr, paddr, filesz, memsz;
};

// An executable with the given program headers right after the ELF header
// and 64 bytes of contents after them (byte i is i).
std::string elf(uint16_t machine, const std::vector<Phdr>& headers) {
    // Contents start behind the 52-byte ELF header and 32 bytes per program header: at 84 with one
    // header, at 148 with three. Callers work out their segment offsets the same way.
    const std::size_t contents = 52 + 32 * headers.size();
    std::string f(contents + 64, '\0');
    // Magic, then 32-bit, little endian, version 1. The literal is split because the E would
    // otherwise be read as another hex digit of \x7F.
    f.replace(0, 7,
              "\x7F"
              "ELF\x01\x01\x01");
    put(f, 16, 2, 2); // ET_EXEC
    put(f, 18, machine, 2);
    put(f, 20, 1, 4);
    put(f, 24, 0x40100004, 4);
    put(f, 28, 52, 4);
    put(f, 40, 52, 2);
    put(f, 42, 32, 2);
    put(f, 44, static_cast<uint32_t>(headers.size()), 2);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const Phdr& h = headers[i];
        const std::size_t at = 52 + 32 * i;
        put(f, at, h.type, 4);
        put(f, at + 4, h.offset, 4);
        put(f, at + 8, h.vaddr, 4);
        put(f, at + 12, h.paddr, 4);
        put(f, at + 16, h.filesz, 4);
        put(f, at + 20, h.memsz, 4);
    }
    for (std::size_t i = 0; i < 64; ++i)
        f[contents + i] = static_cast<char>(i);
    return f;
}

TEST(Elf, LoadSegmentsWithTheirBytesAndSizes) {
    // The 3 must match the number of headers passed below, or the offsets miss the contents.
    const uint32_t at = 52 + 32 * 3;
    const std::string f = elf(ELF_MACHINE_XTENSA, {{1, at, 0x3FFE8000, 0x3FFE8000, 16, 0x100},
                                                   {4, 0, 0, 0, 0, 0}, // a note: not loaded
                                                   {1, at + 16, 0x40100000, 0x40100000, 48, 48}});
    const ElfImage image = readElf32(f, ELF_MACHINE_XTENSA);
    EXPECT_EQ(image.entry, 0x40100004u);
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[0].addr, 0x3FFE8000u);
    EXPECT_EQ(image.segments[0].bytes, f.substr(at, 16));
    // Only the 16 bytes in the file are kept as contents; the larger size in memory is reported
    // separately, not padded out.
    EXPECT_EQ(image.segments[0].memSize, 0x100u);
    EXPECT_EQ(image.segments[1].addr, 0x40100000u);
    EXPECT_EQ(image.segments[1].bytes, f.substr(at + 16, 48));
}

TEST(Elf, BrokenFilesAreRefused) {
    // One header puts the contents at 84 and the end of the file at 148. Each case below spoils
    // one property of this file.
    const std::string good = elf(ELF_MACHINE_XTENSA, {{1, 52 + 32, 0x3FFE8000, 0x3FFE8000, 16, 16}});
    struct Case {
        const char* what;
        std::function<void(std::string&)> breakIt;
    } cases[] = {
        {"not an ELF file", [](std::string& f) { f[1] = 'X'; }},
        {"64-bit", [](std::string& f) { f[4] = 2; }},
        {"big endian", [](std::string& f) { f[5] = 2; }},
        {"a relocatable object", [](std::string& f) { put(f, 16, 1, 2); }},
        {"for another machine", [](std::string& f) { put(f, 18, ELF_MACHINE_RISCV, 2); }},
        {"cut inside the ELF header", [](std::string& f) { f.resize(40); }},
        {"program headers past the end", [](std::string& f) { put(f, 28, 0x1000, 4); }},
        {"more program headers than the file holds", [](std::string& f) { put(f, 44, 5, 2); }},
        {"program headers too small", [](std::string& f) { put(f, 42, 16, 2); }},
        {"a segment past the end of the file",
         [](std::string& f) {
             // 84 + 65 is 149, one byte past the end. The memory size is raised as well, so that
             // the file size exceeding it cannot be the reason for the refusal.
             put(f, 52 + 16, 65, 4);
             put(f, 52 + 20, 65, 4);
         }},
        {"a segment offset past the end", [](std::string& f) { put(f, 52 + 4, 0xFFFFFFF0, 4); }},
        {"more in the file than in memory", [](std::string& f) { put(f, 52 + 20, 8, 4); }},
        {"a segment wrapping the address space", [](std::string& f) { put(f, 52 + 12, 0xFFFFFFF8, 4); }},
    };
    // Proves the unbroken file loads, so each refusal below comes from its own change.
    ASSERT_NO_THROW(readElf32(good, ELF_MACHINE_XTENSA));
    // Two cases aim at 32-bit overflow: offset 0xFFFFFFF0 plus 16 bytes wraps to 0, which a 32-bit
    // sum would accept as inside the file, and address 0xFFFFFFF8 plus 16 wraps to 8.
    for (const Case& c : cases) {
        std::string f = good;
        c.breakIt(f);
        EXPECT_THROW(readElf32(f, ELF_MACHINE_XTENSA), std::runtime_error) << c.what;
    }
}

} // namespace
