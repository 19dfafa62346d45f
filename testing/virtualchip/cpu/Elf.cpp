#include "Elf.h"

#include <fstream>
#include <iterator>

namespace vchip::cpu {

namespace {

uint32_t le(const std::vector<uint8_t>& f, std::size_t at, unsigned size) {
    if (at + size > f.size())
        throw ElfError("ELF file cut short");
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= uint32_t(f[at + i]) << (8 * i);
    return v;
}

} // namespace

ElfImage parseElf(const std::vector<uint8_t>& f, uint16_t machine) {
    if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F')
        throw ElfError("not an ELF file");
    if (f[4] != 1 || f[5] != 1)
        throw ElfError("not a 32-bit little-endian ELF file");
    if (le(f, 16, 2) != 2)
        throw ElfError("not an ELF executable");
    ElfImage image;
    image.machine = static_cast<uint16_t>(le(f, 18, 2));
    if (machine != 0 && image.machine != machine)
        throw ElfError("ELF file for machine " + std::to_string(image.machine) + ", not " +
                       std::to_string(machine));
    image.entry = le(f, 24, 4);
    const uint32_t phoff = le(f, 28, 4), phentsize = le(f, 42, 2), phnum = le(f, 44, 2);
    if (phnum != 0 && phentsize < 32)
        throw ElfError("ELF program headers too small");
    for (uint32_t i = 0; i < phnum; ++i) {
        const std::size_t ph = std::size_t(phoff) + std::size_t(i) * phentsize;
        if (le(f, ph, 4) != 1) // PT_LOAD
            continue;
        ElfSegment s;
        const uint32_t offset = le(f, ph + 4, 4), fileSize = le(f, ph + 16, 4);
        s.runAddr = le(f, ph + 8, 4);
        s.addr = le(f, ph + 12, 4);
        s.memSize = le(f, ph + 20, 4);
        s.executable = (le(f, ph + 24, 4) & 1) != 0;
        if (fileSize > s.memSize)
            throw ElfError("ELF segment larger in the file than in memory");
        if (std::size_t(offset) + fileSize > f.size())
            throw ElfError("ELF segment past the end of the file");
        s.bytes.assign(f.begin() + offset, f.begin() + offset + fileSize);
        image.segments.push_back(std::move(s));
    }
    return image;
}

ElfImage readElf(const std::string& path, uint16_t machine) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ElfError("cannot read " + path);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseElf(file, machine);
}

uint32_t loadElf(const ElfImage& image,
                 const std::function<void(uint32_t addr, const uint8_t* bytes, uint32_t n)>& write) {
    for (const ElfSegment& s : image.segments) {
        const uint32_t fileSize = static_cast<uint32_t>(s.bytes.size());
        if (fileSize)
            write(s.addr, s.bytes.data(), fileSize);
        if (s.memSize > fileSize) {
            const std::vector<uint8_t> zeros(s.memSize - fileSize, 0);
            write(s.addr + fileSize, zeros.data(), s.memSize - fileSize);
        }
    }
    return image.entry;
}

} // namespace vchip::cpu
