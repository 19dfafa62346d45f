#pragma once
// A minimal reader of 32-bit little-endian ELF executables: the loadable
// segments and the entry point, which is all it takes to put a program into
// a board's memory.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vchip::cpu {

struct ElfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ElfSegment {
    uint32_t addr = 0;    // where it lies in memory at reset (p_paddr)
    uint32_t runAddr = 0; // where it is linked to run (p_vaddr)
    uint32_t memSize = 0; // bytes past `bytes` up to memSize are zero
    std::vector<uint8_t> bytes;
    bool executable = false;
};

struct ElfImage {
    static constexpr uint16_t RISCV = 243;
    static constexpr uint16_t XTENSA = 94;
    uint16_t machine = 0;
    uint32_t entry = 0;
    std::vector<ElfSegment> segments; // the PT_LOAD ones, in file order
};

// Throws ElfError for what is no 32-bit little-endian executable or is cut
// short; `machine`, if not 0, must match e_machine.
ElfImage parseElf(const std::vector<uint8_t>& file, uint16_t machine = 0);
ElfImage readElf(const std::string& path, uint16_t machine = 0);

// Writes every segment through `write` (its file bytes, then the zeros up to
// its memory size) and answers the entry point.
uint32_t loadElf(const ElfImage& image,
                 const std::function<void(uint32_t addr, const uint8_t* bytes, uint32_t n)>& write);

} // namespace vchip::cpu
