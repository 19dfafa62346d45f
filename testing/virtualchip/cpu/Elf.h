#pragma once
// The loadable part of a 32-bit little-endian ELF executable, for running a
// cross-built program on a virtual core: its entry and what each PT_LOAD
// segment puts where.
#include <cstdint>
#include <string>
#include <vector>

namespace vchip::cpu {

struct ElfSegment {
    uint32_t addr;     // where it loads (its physical address, as a loader puts it)
    std::string bytes; // the file's bytes for it
    uint32_t memSize;  // bytes beyond bytes.size() up to this are zero (bss)
};

struct ElfImage {
    uint32_t entry;
    std::vector<ElfSegment> segments;
};

// The e_machine values of the cores we run.
constexpr uint16_t ELF_MACHINE_XTENSA = 94;
constexpr uint16_t ELF_MACHINE_RISCV = 243;

// Throws std::runtime_error for what is not such a file for `machine`:
// another class, byte order, type or machine, or headers and segments that
// run past the end of the file.
ElfImage readElf32(const std::string& fileBytes, uint16_t machine);

} // namespace vchip::cpu
