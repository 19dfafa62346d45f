/*
 * Parses a 32-bit little-endian ELF file held in memory into an ElfFile that owns copies of the
 * contents. The file header is checked first, then come the section table, the section names and
 * the program headers. This order matters, as the names live in one of the sections and a program
 * header count too large for the file header is stored in section 0. Ranges are checked against
 * the file before they are read, and damage found on the way ends in an ImageError instead of a
 * partial result.
 */
#include "romlink/image/Elf.h"

#include "romlink/image/ByteReader.h"

namespace romlink::image {
namespace {

constexpr std::size_t FILE_HEADER_SIZE = 52;
constexpr std::size_t SECTION_HEADER_SIZE = 40;
constexpr std::size_t PROGRAM_HEADER_SIZE = 32;
// More than any linker writes for a firmware; a larger count in a damaged
// header would otherwise make us reserve gigabytes.
constexpr uint32_t MAX_TABLE_ENTRIES = 0x10000;

// An offset at or past the end is refused, so an empty table fails for every offset. In a table
// holding a zero byte, ".text" and another zero byte, offset 1 gives ".text".
std::string name_at(const Bytes& strtab, uint32_t at) {
    if (at >= strtab.size())
        throw ImageError("ELF section name offset " + hex32(at) + " lies outside the name table");
    const std::size_t end = strtab.find('\0', at);
    if (end == Bytes::npos)
        throw ImageError("ELF section name at " + hex32(at) + " is not terminated");
    return strtab.substr(at, end - at);
}

} // namespace

ElfFile read_elf(const Bytes& file) {
    // Covers the fixed-offset reads below, the last of which takes two bytes at 0x32 and so ends
    // at byte 52.
    require(file, 0, FILE_HEADER_SIZE, "ELF file header");
    if (file.compare(0, 4,
                     "\x7f"
                     "ELF") != 0)
        throw ImageError("Not an ELF file (the first bytes are not 7F 45 4C 46).");
    if (get_u8(file, 4) != 1)
        throw ImageError("Only 32-bit ELF files can be converted (this one is of class " +
                         std::to_string(get_u8(file, 4)) + ").");
    if (get_u8(file, 5) != 1)
        throw ImageError("Only little-endian ELF files can be converted.");

    ElfFile elf;
    elf.type = static_cast<uint16_t>(get_u16(file, 0x10));
    elf.machine = static_cast<uint16_t>(get_u16(file, 0x12));
    elf.entry = get_u32(file, 0x18);
    const uint32_t phoff = get_u32(file, 0x1C);
    const uint32_t shoff = get_u32(file, 0x20);
    const uint32_t phentsize = get_u16(file, 0x2A);
    uint32_t phnum = get_u16(file, 0x2C);
    const uint32_t shentsize = get_u16(file, 0x2E);
    uint32_t shnum = get_u16(file, 0x30);
    uint32_t shstrndx = get_u16(file, 0x32);

    if (shoff != 0) {
        // Larger entries are accepted: shentsize is the step from one header to the next, and only
        // fields within the first 40 bytes are used.
        if (shentsize < SECTION_HEADER_SIZE)
            throw ImageError("ELF section headers are " + std::to_string(shentsize) + " bytes, expected 40.");
        // Very many sections: the real count and name index are in section 0.
        if (shnum == 0 || shstrndx == 0xFFFF) {
            require(file, shoff, SECTION_HEADER_SIZE, "ELF section header 0");
            if (shnum == 0)
                shnum = get_u32(file, shoff + 20);
            if (shstrndx == 0xFFFF)
                shstrndx = get_u32(file, shoff + 24);
        }
        if (shnum > MAX_TABLE_ENTRIES)
            throw ImageError("ELF file claims " + std::to_string(shnum) +
                             " sections; that is not plausible.");
        require(file, shoff, uint64_t(shnum) * shentsize, "ELF section header table");
        // Names wait for a second pass, since the name table is itself a section and may come
        // after the sections it names.
        std::vector<uint32_t> name_offsets;
        for (uint32_t i = 0; i < shnum; ++i) {
            const std::size_t at = shoff + std::size_t(i) * shentsize;
            ElfSection s;
            name_offsets.push_back(get_u32(file, at));
            s.type = get_u32(file, at + 4);
            s.flags = get_u32(file, at + 8);
            s.addr = get_u32(file, at + 12);
            s.offset = get_u32(file, at + 16);
            s.size = get_u32(file, at + 20);
            s.addralign = get_u32(file, at + 32);
            // Type 0 is left out as well as NOBITS because section 0 may carry the section count
            // in its size field, which is then no length of contents.
            if (s.type != SHT_NOBITS && s.type != 0 && s.size > 0) {
                require(file, s.offset, s.size, "ELF section " + std::to_string(i) + " contents");
                s.data = file.substr(s.offset, s.size);
            }
            elf.sections.push_back(std::move(s));
        }
        if (shnum > 0) {
            if (shstrndx >= shnum)
                throw ImageError("ELF section name table index " + std::to_string(shstrndx) +
                                 " is past the last section.");
            const Bytes strtab = elf.sections[shstrndx].data;
            for (uint32_t i = 0; i < shnum; ++i) {
                // Section 0 with name offset 0 gets an empty name without a lookup, so a file with
                // no other section needs no contents in its name table.
                const uint32_t name_offset = name_offsets[i];
                elf.sections[i].name =
                    (i == 0 && name_offset == 0) ? std::string() : name_at(strtab, name_offset);
            }
        }
    }

    if (phoff != 0 && phnum != 0) {
        if (phentsize < PROGRAM_HEADER_SIZE)
            throw ImageError("ELF program headers are " + std::to_string(phentsize) + " bytes, expected 32.");
        if (phnum == 0xFFFF) {
            // A filled section list shows that the section header table passed its range check, so
            // the count at offset 28 of section 0 can be read.
            if (elf.sections.empty())
                throw ImageError(
                    "ELF file has more program headers than its header can say, but no section 0.");
            phnum = get_u32(file, shoff + 28);
        }
        if (phnum > MAX_TABLE_ENTRIES)
            throw ImageError("ELF file claims " + std::to_string(phnum) +
                             " program headers; that is not plausible.");
        require(file, phoff, uint64_t(phnum) * phentsize, "ELF program header table");
        for (uint32_t i = 0; i < phnum; ++i) {
            const std::size_t at = phoff + std::size_t(i) * phentsize;
            ElfProgramHeader p;
            p.type = get_u32(file, at);
            p.offset = get_u32(file, at + 4);
            p.vaddr = get_u32(file, at + 8);
            p.paddr = get_u32(file, at + 12);
            p.filesz = get_u32(file, at + 16);
            p.memsz = get_u32(file, at + 20);
            p.flags = get_u32(file, at + 24);
            // Only PT_LOAD entries with bytes in the file get data. Where memsz is larger than
            // filesz, the difference is not added as zeros here.
            if (p.type == PT_LOAD && p.filesz > 0) {
                require(file, p.offset, p.filesz, "ELF program header " + std::to_string(i) + " contents");
                p.data = file.substr(p.offset, p.filesz);
            }
            elf.programs.push_back(std::move(p));
        }
    }
    return elf;
}

} // namespace romlink::image
