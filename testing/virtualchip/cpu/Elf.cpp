/*
 * Turns the bytes of an ELF file into an entry address and a list of segments to load. The
 * identity fields are checked first, then each program header is read and its ranges are tested
 * before any bytes are copied. Problems are reported by exception, so a caller never receives a
 * partly filled image.
 */
#include "Elf.h"

#include <stdexcept>

namespace vchip::cpu {

namespace {

uint32_t le(const std::string& b, std::size_t at, unsigned size) {
    // Comparing with the space left, rather than adding at and size, avoids a sum that could wrap.
    if (at > b.size() || size > b.size() - at)
        throw std::runtime_error("ELF: header past the end of the file");
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

} // namespace

ElfImage readElf32(const std::string& f, uint16_t machine) {
    if (f.size() < 52 || f.compare(0, 4,
                                   "\x7F"
                                   "ELF") != 0)
        throw std::runtime_error("ELF: not an ELF file");
    if (f[4] != 1)
        throw std::runtime_error("ELF: not a 32-bit file");
    if (f[5] != 1)
        throw std::runtime_error("ELF: not little endian");
    if (le(f, 16, 2) != 2)
        throw std::runtime_error("ELF: not an executable");
    if (le(f, 18, 2) != machine)
        throw std::runtime_error("ELF: for machine " + std::to_string(le(f, 18, 2)) + ", not " +
                                 std::to_string(machine));
    ElfImage image;
    image.entry = le(f, 24, 4);
    const uint32_t phoff = le(f, 28, 4), phentsize = le(f, 42, 2), phnum = le(f, 44, 2);
    if (phnum > 0 && phentsize < 32)
        throw std::runtime_error("ELF: program headers too small");
    for (uint32_t i = 0; i < phnum; ++i) {
        const std::size_t h = static_cast<std::size_t>(phoff) + static_cast<std::size_t>(i) * phentsize;
        // Other segment types are skipped before their ranges are looked at.
        if (le(f, h, 4) != 1) // PT_LOAD
            continue;
        const uint32_t offset = le(f, h + 4, 4), paddr = le(f, h + 12, 4);
        const uint32_t filesz = le(f, h + 16, 4), memsz = le(f, h + 20, 4);
        if (filesz > memsz)
            throw std::runtime_error("ELF: a segment holds more in the file than in memory");
        if (offset > f.size() || filesz > f.size() - offset)
            throw std::runtime_error("ELF: a segment runs past the end of the file");
        // Tests the last byte, so a segment may end exactly at the top: 0x10 bytes at 0xFFFFFFF0
        // pass, 0x11 wrap to 0 and throw.
        if (memsz > 0 && paddr + (memsz - 1) < paddr)
            throw std::runtime_error("ELF: a segment runs past the end of the address space");
        image.segments.push_back(ElfSegment{paddr, f.substr(offset, filesz), memsz});
    }
    return image;
}

} // namespace vchip::cpu
