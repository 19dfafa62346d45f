#pragma once
// Writes small 32-bit little-endian ELF files for tests: a file header, the
// given sections (plus the null section and the name table) and one PT_LOAD
// program header per loadable section. Enough to stand in for a linked
// firmware or stub without a cross compiler.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ElfSectionSpec {
    std::string name;
    uint32_t addr = 0;
    std::string data;     // contents (for NOBITS: only its size counts)
    uint32_t flags = 0x2; // SHF_ALLOC; add 0x4 for code, 0x1 for writable
    uint32_t type = 1;    // SHT_PROGBITS; 8 = SHT_NOBITS
};

class ElfWriter {
public:
    ElfWriter(uint16_t machine, uint32_t entry) : machine_(machine), entry_(entry) {}
    ElfWriter& section(ElfSectionSpec spec) {
        sections_.push_back(std::move(spec));
        return *this;
    }
    ElfWriter& code(const std::string& name, uint32_t addr, std::string data) {
        return section({name, addr, std::move(data), 0x6, 1});
    }
    ElfWriter& data(const std::string& name, uint32_t addr, std::string bytes) {
        return section({name, addr, std::move(bytes), 0x3, 1});
    }

    std::string bytes() const {
        // Layout: header, program headers, section contents, name table,
        // section headers.
        std::string names("\0", 1);
        std::vector<uint32_t> name_at;
        for (const auto& s : sections_) {
            name_at.push_back(static_cast<uint32_t>(names.size()));
            names += s.name + '\0';
        }
        const uint32_t shstrtab_name = static_cast<uint32_t>(names.size());
        names += std::string(".shstrtab") + '\0';

        std::vector<const ElfSectionSpec*> loads;
        for (const auto& s : sections_)
            if (s.type != 8 && (s.flags & 0x2))
                loads.push_back(&s);
        const uint32_t phoff = 52;
        uint32_t pos = phoff + 32 * static_cast<uint32_t>(loads.size());
        std::vector<uint32_t> offsets;
        for (const auto& s : sections_) {
            offsets.push_back(pos);
            if (s.type != 8)
                pos += static_cast<uint32_t>(s.data.size());
        }
        const uint32_t names_offset = pos;
        pos += static_cast<uint32_t>(names.size());
        pos = (pos + 3) & ~3u;
        const uint32_t shoff = pos;
        const uint16_t shnum = static_cast<uint16_t>(sections_.size() + 2);

        std::string out;
        out += std::string("\x7f"
                           "ELF\x01\x01\x01",
                           7) +
               std::string(9, '\0');
        u16(out, 2); // ET_EXEC
        u16(out, machine_);
        u32(out, 1);
        u32(out, entry_);
        u32(out, loads.empty() ? 0 : phoff);
        u32(out, shoff);
        u32(out, 0);
        u16(out, 52);
        u16(out, 32);
        u16(out, static_cast<uint16_t>(loads.size()));
        u16(out, 40);
        u16(out, shnum);
        u16(out, static_cast<uint16_t>(shnum - 1));
        for (std::size_t i = 0, li = 0; i < sections_.size(); ++i) {
            const auto& s = sections_[i];
            if (li >= loads.size() || loads[li] != &s)
                continue;
            ++li;
            u32(out, 1);
            u32(out, offsets[i]);
            u32(out, s.addr);
            u32(out, s.addr);
            u32(out, static_cast<uint32_t>(s.data.size()));
            u32(out, static_cast<uint32_t>(s.data.size()));
            u32(out, (s.flags & 0x4) ? 5 : 6);
            u32(out, 4);
        }
        for (const auto& s : sections_)
            if (s.type != 8)
                out += s.data;
        out += names;
        out.resize(shoff, '\0');
        out += std::string(40, '\0'); // null section
        for (std::size_t i = 0; i < sections_.size(); ++i) {
            const auto& s = sections_[i];
            header(out, name_at[i], s.type, s.flags, s.addr, offsets[i],
                   static_cast<uint32_t>(s.data.size()));
        }
        header(out, shstrtab_name, 3, 0, 0, names_offset, static_cast<uint32_t>(names.size()));
        return out;
    }

    static void u16(std::string& b, uint32_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    static void u32(std::string& b, uint32_t v) {
        u16(b, v & 0xFFFF);
        u16(b, v >> 16);
    }

private:
    static void header(std::string& out, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr,
                       uint32_t offset, uint32_t size) {
        u32(out, name);
        u32(out, type);
        u32(out, flags);
        u32(out, addr);
        u32(out, offset);
        u32(out, size);
        u32(out, 0);
        u32(out, 0);
        u32(out, 4);
        u32(out, 0);
    }

    uint16_t machine_;
    uint32_t entry_;
    std::vector<ElfSectionSpec> sections_;
};

// Our stand-in flasher stub as an ELF file: code in IRAM with the entry
// inside it, a little data in DRAM. The virtual board starts any code whose
// entry lies in what was uploaded.
inline std::string testStubElf() {
    return ElfWriter(94, 0x40100010)
        .code(".text", 0x40100000, std::string(2048, '\x5a'))
        .data(".data", 0x3FFE8000, "stand-in stub data")
        .bytes();
}

} // namespace testsupport
