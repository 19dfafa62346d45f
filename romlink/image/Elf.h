#pragma once
// A reader of 32-bit little-endian ELF files: the file header, the section
// headers with their names and contents, and the program headers. Enough to
// turn a linked firmware or stub into a chip image.
#include <cstdint>
#include <string>
#include <vector>

#include "romlink/image/ImageError.h"

namespace romlink::image {

constexpr uint16_t EM_XTENSA = 94;
constexpr uint16_t EM_RISCV = 243;
constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHF_WRITE = 1;
constexpr uint32_t SHF_ALLOC = 2;
constexpr uint32_t SHF_EXECINSTR = 4;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PF_X = 1;

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t addralign = 0;
    // The section's bytes from the file; empty for NOBITS sections.
    Bytes data;

    // Allocated with contents in the file: what goes into an image.
    bool loadable() const { return (flags & SHF_ALLOC) && type != SHT_NOBITS && size > 0; }
};

struct ElfProgramHeader {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t vaddr = 0;
    uint32_t paddr = 0;
    uint32_t filesz = 0;
    uint32_t memsz = 0;
    uint32_t flags = 0;
    Bytes data; // filesz bytes from offset
};

struct ElfFile {
    uint16_t type = 0;
    uint16_t machine = 0;
    uint32_t entry = 0;
    std::vector<ElfSection> sections;
    std::vector<ElfProgramHeader> programs;
};

// Throws ImageError for anything that is not a well-formed 32-bit
// little-endian ELF file (bad magic, tables or contents past the end, a bad
// string table index).
ElfFile read_elf(const Bytes& file);

} // namespace romlink::image
