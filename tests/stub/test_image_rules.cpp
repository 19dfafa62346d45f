// The shipped stub images held against what the chips allow, by reading
// their bytes: every segment inside the memory the ROM loader leaves free
// and clear of what the ROM itself still uses, the stack the entry code
// sets up as well, lengths the memory takes, and every mask-ROM address the
// code calls one the vendor lists.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "RomFunctions.h"
#include "romlink/stubs/BuiltinStubs.h"

namespace {

using romlink::Bytes;

uint32_t word(const Bytes& b, std::size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

int32_t signExtend(uint32_t value, int bits) {
    const uint32_t m = 1u << (bits - 1);
    return int32_t((value ^ m) - m);
}

struct Window {
    uint32_t start, end; // end exclusive
    bool holds(uint32_t addr, std::size_t size) const { return addr >= start && addr + size <= end; }
};

struct ChipRules {
    const char* chip;
    Window code;         // where the code may lie
    Window data;         // where data, bss and stack may lie: below the ROM's live memory
    uint32_t codeToData; // code address - this = the same memory seen as data (0: separate memories)
    uint32_t romStart, romEnd;
    const std::map<uint32_t, std::string>& (*romFunctions)();
    bool lx106;
};

// Xtensa LX106: an instruction is two bytes when its low nibble is 8-13
// (the code-density forms), else three.
unsigned lx106Length(uint8_t first) {
    const unsigned op0 = first & 0xF;
    return op0 >= 8 && op0 <= 13 ? 2 : 3;
}

// The literal an L32R at `pc` loads.
std::optional<uint32_t> lx106Literal(const romlink::StubImage& s, uint32_t pc) {
    const Bytes& t = *s.text;
    const std::size_t at = pc - s.text_start;
    const uint32_t imm16 = uint32_t(uint8_t(t[at + 1])) | uint32_t(uint8_t(t[at + 2])) << 8;
    const uint32_t addr = ((pc + 3) & ~3u) + ((imm16 | 0xFFFF0000u) << 2);
    if (addr < s.text_start || addr + 4 > s.text_start + t.size())
        return std::nullopt;
    return word(t, addr - s.text_start);
}

// The stack pointer the entry code sets: on the LX106 the first L32R into
// a1, on RISC-V the first AUIPC + ADDI into sp.
std::optional<uint32_t> stackTop(const romlink::StubImage& s, bool lx106) {
    const Bytes& t = *s.text;
    uint32_t pc = s.entry;
    for (int n = 0; n < 24 && pc + 4 <= s.text_start + t.size(); ++n) {
        const std::size_t at = pc - s.text_start;
        const uint8_t b0 = uint8_t(t[at]);
        if (lx106) {
            if ((b0 & 0xF) == 1 && (b0 >> 4) == 1)
                return lx106Literal(s, pc);
            pc += lx106Length(b0);
            continue;
        }
        if ((b0 & 3) != 3) {
            pc += 2;
            continue;
        }
        const uint32_t insn = word(t, at);
        if ((insn & 0x7F) == 0x17 && ((insn >> 7) & 0x1F) == 2) { // auipc sp
            const uint32_t next = word(t, at + 4);
            if ((next & 0x707F) == 0x13 && ((next >> 7) & 0x1F) == 2 && ((next >> 15) & 0x1F) == 2)
                return pc + (insn & 0xFFFFF000u) + uint32_t(signExtend(next >> 20, 12));
            return std::nullopt;
        }
        pc += 4;
    }
    return std::nullopt;
}

// Every mask-ROM address the code reaches. The LX106 code calls through
// literals (long calls), so every literal word that lies in the ROM counts;
// the RISC-V code builds the address with LUI and an ADDI, a C.ADDI or the
// JALR's own offset.
std::set<uint32_t> romTargets(const romlink::StubImage& s, const ChipRules& r) {
    std::set<uint32_t> targets;
    const Bytes& t = *s.text;
    auto inRom = [&](uint32_t a) { return a >= r.romStart && a < r.romEnd; };
    if (r.lx106) {
        for (std::size_t at = 0; at + 3 <= t.size(); ++at)
            if ((uint8_t(t[at]) & 0xF) == 1)
                if (std::optional<uint32_t> v = lx106Literal(s, s.text_start + uint32_t(at)); v && inRom(*v))
                    targets.insert(*v);
        return targets;
    }
    for (std::size_t at = 0; at + 8 <= t.size(); at += 2) {
        const uint32_t insn = word(t, at);
        if ((insn & 0x7F) != 0x37)
            continue;
        const uint32_t rd = (insn >> 7) & 0x1F, upper = insn & 0xFFFFF000u;
        if (!inRom(upper) && !inRom(upper - 0x1000))
            continue;
        const uint32_t next = word(t, at + 4);
        const uint16_t half = uint16_t(next & 0xFFFF);
        if ((next & 0x707F) == 0x13 && ((next >> 15) & 0x1F) == rd) // addi rd, rd, imm
            targets.insert(upper + uint32_t(signExtend(next >> 20, 12)));
        else if ((next & 0x707F) == 0x67 && ((next >> 15) & 0x1F) == rd) // jalr x, imm(rd)
            targets.insert(upper + uint32_t(signExtend(next >> 20, 12)));
        else if ((half & 0xE003) == 0x0001 && ((half >> 7) & 0x1F) == rd) // c.addi rd, imm
            targets.insert(upper + uint32_t(signExtend(((half >> 7) & 0x20) | ((half >> 2) & 0x1F), 6)));
        else if ((half & 0xE07F) == 0x8002 && ((half >> 7) & 0x1F) == rd) // c.jr / c.jalr rd
            targets.insert(upper);
    }
    return targets;
}

std::string hex(uint32_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

void PrintTo(const ChipRules& r, std::ostream* os) {
    *os << r.chip;
}

class ShippedStubImage : public testing::TestWithParam<ChipRules> {};

TEST_P(ShippedStubImage, KeepsToTheChipsRules) {
    const ChipRules& r = GetParam();
    romlink::StubImagePtr image = romlink::builtinStubs()(r.chip);
    ASSERT_TRUE(image && image->text && image->data) << r.chip;
    const romlink::StubImage& s = *image;

    EXPECT_TRUE(r.code.holds(s.text_start, s.text->size()))
        << "code " << hex(s.text_start) << "+" << s.text->size();
    EXPECT_TRUE(r.data.holds(s.data_start, s.data->size()))
        << "data " << hex(s.data_start) << "+" << s.data->size();
    // The ROM loader writes RAM a word at a time where the memory takes words only.
    EXPECT_EQ(s.text->size() % 4, 0u) << "code length " << s.text->size();
    EXPECT_EQ(s.text_start % 4, 0u);
    EXPECT_EQ(s.data_start % 4, 0u);
    EXPECT_TRUE(s.entry >= s.text_start && s.entry < s.text_start + s.text->size());

    const std::optional<uint32_t> top = stackTop(s, r.lx106);
    ASSERT_TRUE(top) << "the entry code sets no stack pointer that could be read";
    EXPECT_TRUE(*top > s.data_start + s.data->size() && *top <= r.data.end)
        << "stack top " << hex(*top) << ", free memory ends at " << hex(r.data.end);
    if (r.codeToData) {
        const uint32_t codeAsData = s.text_start - r.codeToData;
        EXPECT_TRUE(codeAsData + s.text->size() <= s.data_start || codeAsData >= *top)
            << "the code's memory overlaps the data's";
    }

    const std::set<uint32_t> targets = romTargets(s, r);
    EXPECT_FALSE(targets.empty()) << "no ROM call found: the decoder is broken";
    for (uint32_t target : targets)
        EXPECT_TRUE(r.romFunctions().count(target))
            << "the code calls " << hex(target) << ", which is no function of the chip's ROM";
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ShippedStubImage,
    testing::Values(
        // ESP8266: code in IRAM; data up to the ROM's UART download buffer at 0x3FFFA000.
        ChipRules{"ESP8266",
                  {0x40100000, 0x40108000},
                  {0x3FFE8000, 0x3FFFA000},
                  0,
                  0x40000000,
                  0x40010000,
                  stubtest::esp8266RomFunctions,
                  true},
        // ESP32-C3: one SRAM seen at 0x3FC8xxxx (data) and 0x4038xxxx (code); the
        // ROM's data, bss and stack from 0x3FCCAE00 up.
        ChipRules{"ESP32-C3",
                  {0x40380000, 0x403CAE00},
                  {0x3FC80000, 0x3FCCAE00},
                  0x700000,
                  0x40000000,
                  0x40060000,
                  stubtest::esp32c3RomFunctions,
                  false}),
    [](const auto& info) { return std::string(info.param.lx106 ? "Esp8266" : "Esp32c3"); });

} // namespace
