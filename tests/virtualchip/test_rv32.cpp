// The virtual board's RV32 core, instruction by instruction where running
// the stub would not show a fault cheaply: the corner results of M, every
// compressed form, the CSRs, how a run stops, ROM calls and interrupt calls.
// The instruction words come from the cross assembler (the listing is next
// to each), not from our own encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/Rv32.h"

using namespace vchip::cpu;
using Why = RunResult::Why;

namespace {

// BASE + SIZE is the first address past the RAM. Many tests pass it to reset as the stack pointer,
// which is fine for a stack that grows down.
constexpr uint32_t BASE = 0x40380000u, SIZE = 0x10000u;
constexpr uint32_t EBREAK = 0x00100073u;
constexpr uint32_t A0 = 10, A1 = 11, A2 = 12, T0 = 5, T1 = 6, S0 = 8, RA = 1, SP = 2;

// 64 KiB of RAM and nothing else; it keeps a log of the data accesses.
class TestBus : public Bus {
public:
    // For a store the value is logged as the core passed it, before it is cut to size, so a test
    // can see whether the core masked it.
    struct Access {
        char kind; // 'l' or 's'
        uint32_t addr;
        unsigned size;
        uint32_t value;
    };
    std::vector<uint8_t> ram = std::vector<uint8_t>(SIZE);
    std::vector<Access> log;
    // Not owned; null leaves stores without a side effect on the core.
    Cpu* stopOnStore = nullptr; // asks that core to stop at every store

    uint32_t load(uint32_t addr, unsigned size) override {
        // The read comes first because it throws for an address outside the RAM: a failed load
        // leaves no entry in the log.
        const uint32_t v = get(addr, size, BusFault::Kind::Load);
        log.push_back({'l', addr, size, v});
        return v;
    }
    void store(uint32_t addr, uint32_t value, unsigned size) override {
        // The range check precedes both the log and the bytes, so a refused store changes nothing.
        check(addr, size, BusFault::Kind::Store);
        log.push_back({'s', addr, size, value});
        for (unsigned i = 0; i < size; ++i)
            ram[addr - BASE + i] = static_cast<uint8_t>(value >> (8 * i));
        // Asked for only after the bytes are written, so the store that triggers the stop is
        // complete.
        if (stopOnStore)
            stopOnStore->requestStop();
    }
    // Fetches are left out of the log. That lets tests expect exactly one entry for a program with
    // one load or store.
    uint32_t fetch(uint32_t addr, unsigned size) override { return get(addr, size, BusFault::Kind::Fetch); }

    // Writes little-endian straight into the array, past the log and the range check, so the
    // caller must stay within the RAM.
    void put32(uint32_t addr, uint32_t v) {
        for (unsigned i = 0; i < 4; ++i)
            ram[addr - BASE + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t get32(uint32_t addr) { return get(addr, 4, BusFault::Kind::Load); }
    // Instructions one after the other: a word whose low bits are 11 takes
    // four bytes, any other two.
    uint32_t code(uint32_t at, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            // 0x00100073 ends in binary 11 and takes four bytes; 0x9002 ends in 10 and takes two.
            // Mixed lists therefore pack without gaps, as the core will fetch them.
            const unsigned n = (w & 3) == 3 ? 4 : 2;
            for (unsigned i = 0; i < n; ++i)
                ram[at - BASE + i] = static_cast<uint8_t>(w >> (8 * i));
            at += n;
        }
        // The address after the last instruction, where program() puts its EBREAK.
        return at;
    }

private:
    void check(uint32_t addr, unsigned size, BusFault::Kind kind) {
        // Unsigned subtraction covers both ends with one comparison: an address below BASE wraps
        // to a huge offset. For four bytes the last offset allowed is 0xFFFC, and nothing is added
        // to addr that could overflow.
        if (addr - BASE > SIZE - size)
            throw BusFault(kind, addr, size, "nothing there");
    }
    uint32_t get(uint32_t addr, unsigned size, BusFault::Kind kind) {
        check(addr, size, kind);
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v |= uint32_t(ram[addr - BASE + i]) << (8 * i);
        return v;
    }
};

class Rv32Core : public ::testing::Test {
protected:
    // The code at BASE, then an EBREAK; the core reset to run it.
    void program(const std::vector<uint32_t>& words) {
        // The reset clears the general registers, so tests set theirs after calling this. RAM
        // beyond the new code keeps what earlier cases of the same test left there.
        const uint32_t end = bus.code(BASE, words);
        bus.code(end, {EBREAK});
        cpu.reset(BASE, BASE + SIZE);
    }
    RunResult runToBreak() {
        // The budget keeps a runaway program from hanging the test: it would end as Budget and
        // fail the expectation, with the core's detail in the message.
        RunResult r = cpu.run(1000);
        EXPECT_EQ(r.why, Why::Break) << r.detail;
        return r;
    }
    // An unknown number fails the test and yields 0 rather than an uninitialised value.
    uint32_t csr(uint32_t number) {
        uint32_t v = 0;
        EXPECT_TRUE(cpu.csr(number, v));
        return v;
    }
    // The bus must be declared before the core, which is built from a reference to it. The null
    // pointer means no ROM functions.
    TestBus bus;
    Rv32 cpu{bus, nullptr};
};

// One instruction on a1 and a2 into a0.
TEST_F(Rv32Core, RegisterAndImmediateOperations) {
    // The immediate forms ignore a2. Operands and results are raw 32-bit words: 0xFFFFFFFE stands
    // for -2, and 7 / -2 gives 0xFFFFFFFD, that is -3 and not the -4 of rounding down.
    struct Case {
        const char* what;
        uint32_t word, a1, a2, a0;
    } cases[] = {
        {"div a0,a1,a2: 7 / -2 truncates", 0x02c5c533, 7, 0xFFFFFFFE, 0xFFFFFFFD},
        {"div a0,a1,a2: -7 / 2 truncates", 0x02c5c533, 0xFFFFFFF9, 2, 0xFFFFFFFD},
        {"div a0,a1,a2: by zero is -1", 0x02c5c533, 5, 0, 0xFFFFFFFF},
        {"div a0,a1,a2: INT_MIN / -1 is INT_MIN", 0x02c5c533, 0x80000000, 0xFFFFFFFF, 0x80000000},
        {"divu a0,a1,a2: unsigned", 0x02c5d533, 0xFFFFFFFE, 2, 0x7FFFFFFF},
        {"divu a0,a1,a2: by zero is all ones", 0x02c5d533, 5, 0, 0xFFFFFFFF},
        {"rem a0,a1,a2: sign of the dividend", 0x02c5e533, 0xFFFFFFF9, 2, 0xFFFFFFFF},
        {"rem a0,a1,a2: not of the divisor", 0x02c5e533, 7, 0xFFFFFFFE, 1},
        {"rem a0,a1,a2: by zero is the dividend", 0x02c5e533, 0xFFFFFFF9, 0, 0xFFFFFFF9},
        {"rem a0,a1,a2: INT_MIN % -1 is 0", 0x02c5e533, 0x80000000, 0xFFFFFFFF, 0},
        {"remu a0,a1,a2: unsigned", 0x02c5f533, 0xFFFFFFFF, 10, 5},
        {"remu a0,a1,a2: by zero is the dividend", 0x02c5f533, 0xFFFFFFF9, 0, 0xFFFFFFF9},
        {"mul a0,a1,a2: low word", 0x02c58533, 0x80000001, 3, 0x80000003},
        {"mulh a0,a1,a2: -1 * -1", 0x02c59533, 0xFFFFFFFF, 0xFFFFFFFF, 0},
        {"mulh a0,a1,a2: INT_MIN squared", 0x02c59533, 0x80000000, 0x80000000, 0x40000000},
        {"mulh a0,a1,a2: -2 * 3", 0x02c59533, 0xFFFFFFFE, 3, 0xFFFFFFFF},
        {"mulhsu a0,a1,a2: -1 * 0xFFFFFFFF", 0x02c5a533, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {"mulhsu a0,a1,a2: 2 * 0x80000000", 0x02c5a533, 2, 0x80000000, 1},
        {"mulhu a0,a1,a2: 0xFFFFFFFF squared", 0x02c5b533, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE},
        {"sra a0,a1,a2: shift amount mod 32", 0x40c5d533, 0x80000000, 33, 0xC0000000},
        {"srl a0,a1,a2: shift amount mod 32", 0x00c5d533, 0x80000000, 33, 0x40000000},
        {"sll a0,a1,a2: shift amount mod 32", 0x00c59533, 1, 36, 16},
        {"slt a0,a1,a2: signed", 0x00c5a533, 0xFFFFFFFF, 1, 1},
        {"sltu a0,a1,a2: unsigned", 0x00c5b533, 0xFFFFFFFF, 1, 0},
        {"sub a0,a1,a2", 0x40c58533, 0, 1, 0xFFFFFFFF},
        {"xor a0,a1,a2", 0x00c5c533, 0xFF00FF00, 0x0FF00FF0, 0xF0F0F0F0},
        {"or a0,a1,a2", 0x00c5e533, 0xF0000000, 0x0000000F, 0xF000000F},
        {"and a0,a1,a2", 0x00c5f533, 0xFF00FF00, 0x0FF00FF0, 0x0F000F00},
        {"addi a0,a1,-2048", 0x80058513, 0, 0, 0xFFFFF800},
        {"slti a0,a1,-1: -2 < -1", 0xfff5a513, 0xFFFFFFFE, 0, 1},
        {"sltiu a0,a1,-1: the immediate is sign-extended, then unsigned", 0xfff5b513, 0xFFFFFFFE, 0, 1},
        {"sltiu a0,a1,-1: nothing is below all ones", 0xfff5b513, 0xFFFFFFFF, 0, 0},
        {"srai a0,a1,31", 0x41f5d513, 0x80000000, 0, 0xFFFFFFFF},
        {"srli a0,a1,31", 0x01f5d513, 0x80000000, 0, 1},
        {"slli a0,a1,31", 0x01f59513, 3, 0, 0x80000000},
        {"xori a0,a1,-1", 0xfff5c513, 0x0F0F0F0F, 0, 0xF0F0F0F0},
        {"ori a0,a1,2047", 0x7ff5e513, 0x10000000, 0, 0x100007FF},
        {"andi a0,a1,-16", 0xff05f513, 0xFFFF, 0, 0xFFF0},
        {"lui a0,0xfffff", 0xfffff537, 0, 0, 0xFFFFF000},
        {"auipc a0,0x80000", 0x80000517, 0, 0, BASE + 0x80000000u},
    };
    // The high-word products can be checked by hand: INT_MIN squared is 2 to the 62nd, whose upper
    // half is 0x40000000. Shifts by 33 act as shifts by 1, since only the low five bits of the
    // amount count.
    for (const Case& c : cases) {
        program({c.word});
        cpu.setReg(A1, c.a1);
        cpu.setReg(A2, c.a2);
        runToBreak();
        EXPECT_EQ(cpu.reg(A0), c.a0) << c.what;
    }
}

TEST_F(Rv32Core, RegisterZeroStaysZero) {
    // The second instruction reads x0 back through the core itself, so a stored -1 would show in
    // a0 as well as in the register accessor. The 7 put in a0 makes sure its final 0 comes from
    // the add.
    program({0xfff00013,   // addi zero,zero,-1
             0x00000533}); // add a0,zero,zero
    cpu.setReg(A0, 7);
    runToBreak();
    EXPECT_EQ(cpu.reg(0), 0u);
    EXPECT_EQ(cpu.reg(A0), 0u);
}

// Every RV32C form against the 32-bit instruction the assembler makes of
// the same text, with the extreme immediates of each.
TEST(Rv32Compressed, EachFormIsItsThirtyTwoBitInstruction) {
    // Only the decoder is called here; nothing runs. The expansion cannot express that c.jal and
    // c.jalr link two bytes on instead of four, so the jump test checks that separately.
    struct Case {
        const char* what;
        uint32_t half, word;
    } cases[] = {
        {"c.addi4spn s0,sp,1020", 0x1fe0, 0x3fc10413},
        {"c.addi4spn a5,sp,4", 0x005c, 0x00410793},
        {"c.lw a0,124(a5)", 0x5fe8, 0x07c7a503},
        {"c.lw s1,64(s0)", 0x4024, 0x04042483},
        {"c.sw a2,124(a3)", 0xdef0, 0x06c6ae23},
        {"c.sw s0,4(a5)", 0xc3c0, 0x0087a223},
        {"c.nop", 0x0001, 0x00000013},
        {"c.addi a0,-32", 0x1501, 0xfe050513},
        {"c.addi t6,31", 0x0ffd, 0x01ff8f93},
        {"c.jal .+2046", 0x2ffd, 0x7fe000ef},
        {"c.jal .-2048", 0x3001, 0x801ff0ef},
        {"c.li a5,-1", 0x57fd, 0xfff00793},
        {"c.li t0,31", 0x42fd, 0x01f00293},
        {"c.addi16sp sp,-512", 0x7101, 0xe0010113},
        {"c.addi16sp sp,496", 0x617d, 0x1f010113},
        {"c.lui a0,0xfffe0", 0x7501, 0xfffe0537},
        {"c.lui t1,0x1f", 0x637d, 0x0001f337},
        {"c.srli a5,31", 0x83fd, 0x01f7d793},
        {"c.srai s1,1", 0x8485, 0x4014d493},
        {"c.andi a4,-32", 0x9b01, 0xfe077713},
        {"c.andi a4,31", 0x8b7d, 0x01f77713},
        {"c.sub s0,a5", 0x8c1d, 0x40f40433},
        {"c.xor a0,a1", 0x8d2d, 0x00b54533},
        {"c.or a2,a3", 0x8e55, 0x00d66633},
        {"c.and a4,s1", 0x8f65, 0x00977733},
        {"c.j .-2048", 0xb001, 0x801ff06f},
        {"c.j .+1364", 0xab91, 0x5540006f},
        {"c.beqz a0,.-256", 0xd101, 0xf00500e3},
        {"c.beqz s1,.+254", 0xccfd, 0x0e048f63},
        {"c.bnez a5,.+170", 0xe7cd, 0x0a079563},
        {"c.slli t5,31", 0x0f7e, 0x01ff1f13},
        {"c.lwsp ra,252(sp)", 0x50fe, 0x0fc12083},
        {"c.lwsp a0,0(sp)", 0x4502, 0x00012503},
        {"c.jr ra", 0x8082, 0x00008067},
        {"c.mv a0,t6", 0x857e, 0x01f00533},
        {"c.ebreak", 0x9002, 0x00100073},
        {"c.jalr t0", 0x9282, 0x000280e7},
        {"c.add s2,a7", 0x9946, 0x01190933},
        {"c.swsp ra,252(sp)", 0xdf86, 0x0e112e23},
        {"c.swsp t6,0(sp)", 0xc07e, 0x01f12023},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandCompressed(c.half), c.word) << c.what;
}

TEST_F(Rv32Core, ReservedAndForeignCompressedFormsAreIllegal) {
    // These halves have no RV32C expansion on this core, which has neither floating-point loads
    // and stores nor the RV64 forms. The decoder reports that with 0, which is itself no valid
    // instruction.
    struct Case {
        const char* what;
        uint32_t half;
    } cases[] = {
        {"all zeros", 0x0000},
        {"c.addi4spn with a zero immediate", 0x0004},
        {"c.lwsp into x0", 0x4002},
        {"c.jr x0", 0x8002},
        {"c.addi16sp of 0", 0x6101},
        {"c.lui of 0", 0x6081},
        {"c.srli by 32 or more (RV64)", 0x9005},
        {"c.srai by 32 or more (RV64)", 0x9405},
        {"c.slli by 32 or more (RV64)", 0x1082},
        {"c.subw (RV64)", 0x9c01},
        {"c.addw (RV64)", 0x9c21},
        {"the reserved slot of quadrant 0", 0x8000},
        {"c.fld", 0x2008},
        {"c.flw", 0x6008},
        {"c.fsd", 0xa008},
        {"c.fsw", 0xe008},
        {"c.fldsp", 0x2502},
        {"c.flwsp", 0x6502},
        {"c.fsdsp", 0xa006},
        {"c.fswsp", 0xe006},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expandCompressed(c.half), 0u) << c.what;
        program({c.half});
        // runToBreak would fail here, as it expects a break. The EBREAK after the half must not be
        // reached.
        const RunResult r = cpu.run(10);
        EXPECT_EQ(r.why, Why::Illegal) << c.what;
        // For an illegal instruction faultAddr holds the instruction bits and not an address; the
        // place is in pc. Nothing was executed, so pc has not moved.
        EXPECT_EQ(r.faultAddr, c.half) << c.what;
        EXPECT_EQ(r.pc, BASE) << c.what;
        EXPECT_EQ(r.executed, 0u) << c.what;
    }
}

TEST_F(Rv32Core, LoadsExtendAsTheirWidthSays) {
    struct Case {
        const char* what;
        uint32_t word;
        unsigned size;
        uint32_t a0;
    } cases[] = {
        {"lb a0,0(a1)", 0x00058503, 1, 0xFFFFFF81},  {"lbu a0,0(a1)", 0x0005c503, 1, 0x81},
        {"lh a0,0(a1)", 0x00059503, 2, 0xFFFF8281},  {"lhu a0,0(a1)", 0x0005d503, 2, 0x8281},
        {"lw a0,0(a1)", 0x0005a503, 4, 0x84838281u},
    };
    for (const Case& c : cases) {
        program({c.word});
        // Each byte has its top bit set, so sign and zero extension differ at either narrow width.
        // The lowest byte lies first: lb sees 81 and gives 0xFFFFFF81, lhu sees 8281.
        bus.put32(BASE + 0x800, 0x84838281u);
        cpu.setReg(A1, BASE + 0x800);
        // Drops the entry of the case before, so that the count below belongs to this load alone.
        bus.log.clear();
        runToBreak();
        EXPECT_EQ(cpu.reg(A0), c.a0) << c.what;
        ASSERT_EQ(bus.log.size(), 1u) << c.what;
        EXPECT_EQ(bus.log[0].size, c.size) << c.what;
    }
}

// Offsets are sign-extended 12-bit, and the bus gets a misaligned address
// as it is (the chip model decides what that does).
TEST_F(Rv32Core, LoadAndStoreAddresses) {
    struct Case {
        const char* what;
        uint32_t word;
        uint32_t addr;
    } cases[] = {
        {"lw a0,2047(a1)", 0x7ff5a503, BASE + 0x1000 + 2047},
        {"lw a0,-2048(a1)", 0x8005a503, BASE + 0x1000 - 2048},
        {"lw a0,1(a1): misaligned", 0x0015a503, BASE + 0x1001},
        {"sw a2,-1(a1)", 0xfec5afa3, BASE + 0x1000 - 1},
        {"sw a2,2047(a1)", 0x7ec5afa3, BASE + 0x1000 + 2047},
        {"sw a2,-2048(a1)", 0x80c5a023, BASE + 0x1000 - 2048},
    };
    for (const Case& c : cases) {
        program({c.word});
        // A base 0x1000 into the RAM keeps both extreme offsets inside it: 0x1000 - 2048 is 0x800,
        // 0x1000 + 2047 is 0x17FF.
        cpu.setReg(A1, BASE + 0x1000);
        bus.log.clear();
        runToBreak();
        // One entry also means that the misaligned accesses were passed on whole and not split
        // into smaller ones.
        ASSERT_EQ(bus.log.size(), 1u) << c.what;
        EXPECT_EQ(bus.log[0].addr, c.addr) << c.what;
    }
}

TEST_F(Rv32Core, StoresTakeTheLowBytesOnly) {
    struct Case {
        const char* what;
        uint32_t word;
        unsigned size;
        uint32_t memory; // the word at 0x800 afterwards, from all ones
    } cases[] = {
        {"sb a2,-1(a1)", 0xfec58fa3, 1, 0xFFFFFF44},
        {"sh a2,-1(a1)", 0xfec59fa3, 2, 0xFFFF3344},
        {"sw a2,-1(a1)", 0xfec5afa3, 4, 0x11223344},
    };
    for (const Case& c : cases) {
        program({c.word});
        bus.put32(BASE + 0x800, 0xFFFFFFFF);
        // The base is one too high and the offset of -1 brings it back to 0x800. That also
        // exercises the split immediate of the store format.
        cpu.setReg(A1, BASE + 0x801);
        cpu.setReg(A2, 0x11223344);
        bus.log.clear();
        runToBreak();
        ASSERT_EQ(bus.log.size(), 1u) << c.what;
        EXPECT_EQ(bus.log[0].size, c.size) << c.what;
        // The core must hand over only the bytes it stores: 0x44 for sb, 0x3344 for sh. Size 4 has
        // its own branch because shifting a 32-bit value by 32 is undefined in C++.
        EXPECT_EQ(bus.log[0].value, 0x11223344u & (c.size == 4 ? ~0u : (1u << (8 * c.size)) - 1)) << c.what;
        EXPECT_EQ(bus.get32(BASE + 0x800), c.memory) << c.what;
    }
}

// A branch over `addi a0,zero,1`: a0 stays 0 when it is taken.
TEST_F(Rv32Core, BranchesCompareSignedOrUnsigned) {
    struct Case {
        const char* what;
        uint32_t word, a1, a2;
        bool taken;
    } cases[] = {
        {"beq a1,a2,.+8: equal", 0x00c58463, 5, 5, true},
        {"beq a1,a2,.+8: not", 0x00c58463, 5, 6, false},
        {"bne a1,a2,.+8", 0x00c59463, 5, 6, true},
        {"blt a1,a2,.+8: -1 < 1", 0x00c5c463, 0xFFFFFFFF, 1, true},
        {"bltu a1,a2,.+8: all ones is not below 1", 0x00c5e463, 0xFFFFFFFF, 1, false},
        {"bge a1,a2,.+8: equal", 0x00c5d463, 3, 3, true},
        {"bge a1,a2,.+8: -1 >= 1 is false", 0x00c5d463, 0xFFFFFFFF, 1, false},
        {"bgeu a1,a2,.+8: all ones >= 1", 0x00c5f463, 0xFFFFFFFF, 1, true},
    };
    for (const Case& c : cases) {
        // The branch sits at BASE and the addi at BASE + 4, so a taken branch of 8 lands on the
        // EBREAK that program() appends. Both paths end in a break and differ only in a0.
        program({c.word, 0x00100513}); // addi a0,zero,1
        cpu.setReg(A1, c.a1);
        cpu.setReg(A2, c.a2);
        runToBreak();
        EXPECT_EQ(cpu.reg(A0), c.taken ? 0u : 1u) << c.what;
    }
}

// Where each jump lands and what it links: the compressed ones link the
// address two bytes on.
TEST_F(Rv32Core, JumpsAndTheirLinks) {
    // Jumps that link nothing name a0 with an expected 0: reset cleared it, so a stray write to it
    // would show.
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        uint32_t t0;
        uint32_t linkReg, link, target;
    } cases[] = {
        {"jal ra,.+8", {0x008000ef}, 0, RA, BASE + 4, BASE + 8},
        {"jalr a1,-3(a1): bit 0 cleared, link after reading a1", {0xffd585e7}, 0, A1, BASE + 4, BASE + 0x100},
        {"c.jal .+6", {0x2019}, 0, RA, BASE + 2, BASE + 6},
        {"c.jalr t0", {0x9282}, BASE + 0x40, RA, BASE + 2, BASE + 0x40},
        {"c.jr t0: no link (a0 stays 0)", {0x8282}, BASE + 0x40, A0, 0, BASE + 0x40},
        // the extreme offsets, and bit 11 of each format
        {"beq zero,zero,.+4094", {0x7e000fe3}, 0, A0, 0, BASE + 4094},
        {"beq zero,zero,.-4096", {0x80000063}, 0, A0, 0, BASE - 4096},
        {"bne a1,zero,.+2048", {0x000590e3}, 0, A0, 0, BASE + 2048},
        {"jal zero,.+1048574", {0x7ffff06f}, 0, A0, 0, BASE + 1048574},
        {"jal ra,.-1048576", {0x800000ef}, 0, RA, BASE + 4, BASE - 1048576},
        {"jal zero,.+2048", {0x0010006f}, 0, A0, 0, BASE + 2048},
    };
    for (const Case& c : cases) {
        // The code is placed without an EBREAK, as many targets lie outside the RAM, such as BASE
        // - 4096.
        bus.code(BASE, c.code);
        cpu.reset(BASE, BASE + SIZE);
        // With the offset of -3 this gives the jalr target BASE + 0x100. Being nonzero, it also
        // makes the bne case a taken branch.
        cpu.setReg(A1, BASE + 0x103);
        cpu.setReg(T0, c.t0);
        // One instruction of budget runs just the jump. The target is never fetched, so it may
        // point at nothing and the run still ends as Budget.
        const RunResult r = cpu.run(1);
        EXPECT_EQ(r.why, Why::Budget) << c.what;
        EXPECT_EQ(cpu.pc(), c.target) << c.what;
        EXPECT_EQ(cpu.reg(c.linkReg), c.link) << c.what;
    }
}

TEST_F(Rv32Core, CsrReadModifyWrite) {
    // With mscratch at 0xF0, csrrs by 0x0F gives 0xFF and csrrc by 0x30 gives 0xC0. The immediate
    // forms use 21, which is 0x15: set gives 0xF5, clear gives 0xE0, as only bit 4 was set before.
    struct Case {
        const char* what;
        uint32_t word;
        uint32_t a1;      // mscratch starts at 0xF0
        uint32_t rd, old; // the old value, in a0 or a1
        uint32_t mscratch;
    } cases[] = {
        {"csrrw a0,mscratch,a1", 0x34059573, 0x0F, A0, 0xF0, 0x0F},
        {"csrrs a0,mscratch,a1", 0x3405a573, 0x0F, A0, 0xF0, 0xFF},
        {"csrrc a0,mscratch,a1", 0x3405b573, 0x30, A0, 0xF0, 0xC0},
        {"csrrwi a0,mscratch,21", 0x340ad573, 0, A0, 0xF0, 21},
        {"csrrsi a0,mscratch,21", 0x340ae573, 0, A0, 0xF0, 0xF5},
        {"csrrci a0,mscratch,21", 0x340af573, 0, A0, 0xF0, 0xE0},
        {"csrrw a1,mscratch,a1: a1 is read before it is written", 0x340595f3, 0x0F, A1, 0xF0, 0x0F},
    };
    for (const Case& c : cases) {
        program({c.word});
        // Written anew for each case, after the reset in program(), because the instruction of the
        // case before changed it.
        ASSERT_TRUE(cpu.setCsr(Rv32::MSCRATCH, 0xF0));
        cpu.setReg(A1, c.a1);
        runToBreak();
        EXPECT_EQ(cpu.reg(c.rd), c.old) << c.what;
        EXPECT_EQ(csr(Rv32::MSCRATCH), c.mscratch) << c.what;
    }
}

TEST_F(Rv32Core, InterruptEnableIsMstatusMie) {
    // The immediate 8 is bit 3 of mstatus, the MIE bit. The three programs show that the core's
    // accessors and the CSR are one state: set by code and seen from outside, set from outside and
    // cleared by code, then set from outside and read by code.
    program({0x30046073,   // csrrsi zero,mstatus,8
             0x30002573}); // csrrs a0,mstatus,zero
    runToBreak();
    EXPECT_TRUE(cpu.interruptsEnabled());
    EXPECT_EQ(cpu.reg(A0) & Rv32::MSTATUS_MIE, Rv32::MSTATUS_MIE);

    program({0x30047073,   // csrrci zero,mstatus,8
             0x30002573}); // csrrs a0,mstatus,zero
    cpu.setInterruptsEnabled(true);
    runToBreak();
    EXPECT_FALSE(cpu.interruptsEnabled());
    EXPECT_EQ(cpu.reg(A0) & Rv32::MSTATUS_MIE, 0u);

    program({0x30002573}); // csrrs a0,mstatus,zero
    cpu.setInterruptsEnabled(true);
    runToBreak();
    EXPECT_EQ(cpu.reg(A0) & Rv32::MSTATUS_MIE, Rv32::MSTATUS_MIE);
}

TEST_F(Rv32Core, MretTakesMieFromMpieAndJumpsToMepc) {
    // mstatus is written with MPIE alone, so MIE is off before the mret and can only come on
    // through the copy. The old CSR values land in a0, which this test does not use.
    program({0x34159573,   // csrrw a0,mepc,a1
             0x30061573,   // csrrw a0,mstatus,a2
             0x30200073}); // mret
    cpu.setReg(A1, BASE + 0x200);
    cpu.setReg(A2, Rv32::MSTATUS_MPIE);
    // Placed after program() at the address that goes to mepc; a break there proves the jump.
    bus.code(BASE + 0x200, {EBREAK});
    const RunResult r = runToBreak();
    EXPECT_EQ(r.pc, BASE + 0x200);
    EXPECT_TRUE(cpu.interruptsEnabled());
    // mret leaves MPIE set, as the RISC-V privileged specification defines.
    EXPECT_EQ(csr(Rv32::MSTATUS) & Rv32::MSTATUS_MPIE, Rv32::MSTATUS_MPIE);
}

TEST_F(Rv32Core, FixedAndUnknownCsrs) {
    program({0xf1402573}); // csrrs a0,mhartid,zero
    // A nonzero start value shows that the 0 was read from the CSR and not just left by the reset.
    cpu.setReg(A0, 5);
    runToBreak();
    EXPECT_EQ(cpu.reg(A0), 0u) << "mhartid";

    struct Case {
        const char* what;
        uint32_t word;
    } illegal[] = {
        {"csrrw zero,mhartid,a1: read-only", 0xf1459073},
        {"unimp (csrrw zero,cycle,zero): read-only", 0xc0001073},
        {"csrrs a0,0x7c0,zero: no such CSR", 0x7c002573},
    };
    // Writing a read-only CSR is illegal even when the old value is discarded into x0. The run
    // stops at the instruction with its full word in faultAddr.
    for (const Case& c : illegal) {
        program({c.word});
        const RunResult r = cpu.run(10);
        EXPECT_EQ(r.why, Why::Illegal) << c.what;
        EXPECT_EQ(r.faultAddr, c.word) << c.what;
        EXPECT_EQ(r.pc, BASE) << c.what;
    }
}

// The counters count retired instructions; each read sees those before it.
TEST_F(Rv32Core, CycleAndInstretCount) {
    struct Case {
        const char* what;
        uint32_t word;
    } reads[] = {
        {"csrrs a0,minstret,zero", 0xb0202573},
        {"csrrs a0,instret,zero", 0xc0202573},
        {"csrrs a0,cycle,zero", 0xc0002573},
    };
    for (const Case& c : reads) {
        // The read sees the three nops and not itself, as it has not retired yet: 3, not 4.
        program({0x00000013, 0x00000013, 0x00000013, c.word}); // three nops, then the read
        runToBreak();
        EXPECT_EQ(cpu.reg(A0), 3u) << c.what;
    }
    // Writing mcycle: the next instruction reads what was written; the high
    // half carries.
    program({0xb0059073,   // csrrw zero,mcycle,a1
             0x00000013,   // nop
             0xc0002573,   // csrrs a0,cycle,zero
             0xc80025f3}); // csrrs a1,cycleh,zero
    // Only the low half is written. It stands at 0xFFFFFFFF while the nop runs, then wraps: the
    // next read gets 0, and the one after finds the carry, 1, in the high half.
    cpu.setReg(A1, 0xFFFFFFFF);
    runToBreak();
    EXPECT_EQ(cpu.reg(A0), 0u);
    EXPECT_EQ(cpu.reg(A1), 1u);
    // Four instructions retired; the EBREAK that ends the run is not counted. Were the two
    // counters shared, the write to mcycle would show here.
    EXPECT_EQ(csr(Rv32::INSTRET), 4u); // the instruction count is apart from mcycle
}

TEST_F(Rv32Core, HowARunStops) {
    // What faultAddr means depends on the stop: the instruction bits for Break and Illegal, the
    // data address for Fault. executed counts the instructions finished before the stopping one,
    // so ecall after one nop gives 1.
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        Why why;
        uint32_t pc, faultAddr;
        uint64_t executed;
    } cases[] = {
        {"ecall", {0x00000013, 0x00000073}, Why::Break, BASE + 4, 0x73, 1},
        {"ebreak", {0x00100073}, Why::Break, BASE, EBREAK, 0},
        {"c.ebreak", {0x00000013, 0x9002}, Why::Break, BASE + 4, 0x9002, 1},
        {"unimp", {0x00000013, 0xc0001073}, Why::Illegal, BASE + 4, 0xc0001073, 1},
        {"all ones", {0xffffffff}, Why::Illegal, BASE, 0xffffffff, 0},
        {"a load with funct3 7", {0x0005f503}, Why::Illegal, BASE, 0x0005f503, 0},
        {"a branch with funct3 2", {0x00c5a463}, Why::Illegal, BASE, 0x00c5a463, 0},
        {"sret: machine mode only", {0x10200073}, Why::Illegal, BASE, 0x10200073, 0},
        {"lw a0,0(a1) from nothing", {0x00000013, 0x0005a503}, Why::Fault, BASE + 4, 0x10000000, 1},
        {"wfi and fence go on",
         {0x10500073, 0x0ff0000f, 0x0000100f, 0x00100073},
         Why::Break,
         BASE + 12,
         EBREAK,
         3},
    };
    for (const Case& c : cases) {
        bus.code(BASE, c.code);
        cpu.reset(BASE, BASE + SIZE);
        // An address outside the RAM, which only the lw case uses.
        cpu.setReg(A1, 0x10000000);
        const RunResult r = cpu.run(100);
        EXPECT_EQ(r.why, c.why) << c.what << ": " << r.detail;
        EXPECT_EQ(r.pc, c.pc) << c.what;
        // The core itself stays at the stopping instruction, in step with the result, so a caller
        // can inspect it there.
        EXPECT_EQ(cpu.pc(), c.pc) << c.what;
        EXPECT_EQ(r.faultAddr, c.faultAddr) << c.what;
        EXPECT_EQ(r.executed, c.executed) << c.what;
    }
}

TEST_F(Rv32Core, AFaultSaysWhereAndAtWhichInstruction) {
    program({0x00000013, 0x0005a503}); // nop; lw a0,0(a1)
    cpu.setReg(A1, 0x60000040);
    const RunResult r = cpu.run(100);
    ASSERT_EQ(r.why, Why::Fault);
    EXPECT_EQ(r.faultAddr, 0x60000040u);
    // The detail joins the bus's own text with the address of the instruction in hex: BASE + 4,
    // the lw after the nop, and not the data address.
    EXPECT_NE(r.detail.find("nothing there"), std::string::npos) << r.detail;
    EXPECT_NE(r.detail.find("40380004"), std::string::npos) << r.detail;
}

// A 32-bit instruction in the last two bytes of the RAM: its upper half is
// fetched from nothing.
TEST_F(Rv32Core, AnInstructionCutByTheEndOfMemory) {
    // The low byte 0x13 ends in binary 11, so the core needs two more bytes, and those would lie
    // at BASE + SIZE. The fault names that address, while pc stays at the start of the
    // instruction.
    bus.ram[SIZE - 2] = 0x13; // the lower half of addi a0,zero,0
    bus.ram[SIZE - 1] = 0x05;
    cpu.reset(BASE + SIZE - 2, 0);
    const RunResult r = cpu.run(10);
    EXPECT_EQ(r.why, Why::Fault);
    EXPECT_EQ(r.faultAddr, BASE + SIZE);
    EXPECT_EQ(r.pc, BASE + SIZE - 2);

    // 0x9002 fits into the same two bytes. It must run without a look at the next half, or valid
    // code at the very end of the RAM would fault.
    bus.code(BASE + SIZE - 2, {0x9002}); // a compressed one there is whole
    cpu.reset(BASE + SIZE - 2, 0);
    EXPECT_EQ(cpu.run(10).why, Why::Break);
}

TEST_F(Rv32Core, TheBudgetEndsARunAndTheNextGoesOn) {
    program({0x00150513, 0x00150513, 0x00150513, 0x00150513}); // addi a0,a0,1 four times
    RunResult r = cpu.run(3);
    EXPECT_EQ(r.why, Why::Budget);
    // executed is counted per run: 3 here, then 1 after the continuation. instructionsRetired()
    // adds up over both runs to 4, and the budget stop loses neither pc nor registers.
    EXPECT_EQ(r.executed, 3u);
    EXPECT_EQ(r.pc, BASE + 12);
    EXPECT_EQ(cpu.reg(A0), 3u);
    r = runToBreak();
    EXPECT_EQ(r.executed, 1u);
    EXPECT_EQ(cpu.reg(A0), 4u);
    EXPECT_EQ(cpu.instructionsRetired(), 4u);
}

// The core keeps decoded instructions: a store over one that already ran,
// whole or its upper half, and a change the chip model makes between runs,
// must be what runs next time.
TEST_F(Rv32Core, CodeThatChangesRunsChanged) {
    // at BASE: jal ra,A; <store>; jal ra,A; ebreak.  A: addi a0,a0,1; ret
    struct Case {
        // t0 holds what is stored: the full word of addi a0,a0,100, or just its upper half 0x0645.
        // That half carries the immediate, so replacing it alone turns the 1 into 100.
        const char* what;
        uint32_t store, t0;
    } cases[] = {
        {"sw t0,0(t1): the whole instruction", 0x00532023, 0x06450513},
        {"sh t0,2(t1): its upper half", 0x00531123, 0x0645},
    };
    for (const Case& c : cases) {
        // Both calls reach BASE + 0x100: the first from BASE by 0x100, the second from BASE + 8 by
        // 0xF8. The first run of A gets it decoded before the store changes it.
        bus.code(BASE, {0x100000ef, c.store, 0x0f8000ef, EBREAK});
        // Put back for each case, as the store of the one before has overwritten it.
        bus.code(BASE + 0x100, {0x00150513, 0x8082});
        cpu.reset(BASE, BASE + SIZE);
        cpu.setReg(T0, c.t0);
        cpu.setReg(T1, BASE + 0x100);
        runToBreak();
        EXPECT_EQ(cpu.reg(A0), 101u) << c.what; // 1, then 100
    }

    bus.code(BASE, {0x00150513, EBREAK}); // addi a0,a0,1
    cpu.reset(BASE, 0);
    runToBreak();
    // This goes straight into the RAM array, past the core's own store path. The core gets no
    // notice and has to find the change by itself.
    bus.code(BASE, {0x06450513}); // addi a0,a0,100, put there by the host
    // Only pc is set back. A reset would clear a0, and the total of 1 + 100 would be lost.
    cpu.setPc(BASE);
    runToBreak();
    EXPECT_EQ(cpu.reg(A0), 101u);
}

// A ROM function the chip model runs natively: a1 + a2 into a0.
class AddingRom : public Hooks {
public:
    // Returning false says that no function exists at this address, and the core then reports a
    // fetch fault. On true the hook itself must have set the result and moved pc back to the
    // caller.
    bool romCall(Cpu& cpu) override {
        ++calls;
        if (!answer)
            return false;
        // Arguments count from 0 at a0, so 1 and 2 are a1 and a2.
        cpu.setResult(cpu.arg(1) + cpu.arg(2));
        // Takes pc from ra to the caller. It comes before the stop request so that a stopped run
        // already stands behind the call.
        cpu.returnFromCall();
        if (stop)
            cpu.requestStop();
        return true;
    }
    int calls = 0;
    bool answer = true, stop = false;
};

class Rv32Rom : public Rv32Core {
protected:
    // A range where the bus has no memory, so a call there can succeed only through the hook.
    static constexpr uint32_t ROM = 0x10000, ROM_END = 0x20000;
    void SetUp() override {
        // lui t0,0x10; jalr ra,0(t0); ebreak
        bus.code(BASE, {0x000102b7, 0x000280e7, EBREAK});
        // This core with its hook shares the bus with the fixture's plain one, which stays idle in
        // these tests. The lui loads 0x10 << 12, that is 0x10000, the start of the ROM range.
        romCpu.reset(BASE, BASE + SIZE);
        romCpu.setTrapRange(ROM, ROM_END);
        romCpu.setReg(A1, 40);
        romCpu.setReg(A2, 2);
    }
    AddingRom rom;
    Rv32 romCpu{bus, &rom};
};

TEST_F(Rv32Rom, ACallIntoTheRomRunsTheHookAndReturns) {
    const RunResult r = romCpu.run(100);
    EXPECT_EQ(r.why, Why::Break);
    EXPECT_EQ(rom.calls, 1);
    EXPECT_EQ(romCpu.reg(A0), 42u);
    EXPECT_EQ(r.pc, BASE + 8);
    // The native function counts as one instruction, however much it does.
    EXPECT_EQ(r.executed, 3u); // lui, jalr, the ROM function
}

TEST_F(Rv32Rom, AHookThatAsksToStopEndsTheRunAfterTheCall) {
    rom.stop = true;
    RunResult r = romCpu.run(100);
    EXPECT_EQ(r.why, Why::Stopped);
    EXPECT_EQ(r.pc, BASE + 8);
    EXPECT_EQ(romCpu.reg(A0), 42u);
    // The second run meets the EBREAK at once. A request still pending would end it as Stopped
    // instead.
    r = romCpu.run(100); // and the request is spent
    EXPECT_EQ(r.why, Why::Break);
    EXPECT_EQ(r.executed, 0u);
}

TEST_F(Rv32Rom, NothingInTheRomIsAFetchFault) {
    rom.answer = false;
    RunResult r = romCpu.run(100);
    EXPECT_EQ(r.why, Why::Fault);
    // The jalr has already happened, so pc and the faulting address are both the ROM address and
    // not the caller's.
    EXPECT_EQ(r.pc, ROM);
    EXPECT_EQ(r.faultAddr, ROM);

    // Without hooks the trap range has nobody to ask, and the call must end in the same fault
    // rather than follow a null pointer.
    Rv32 noHooks(bus, nullptr); // the same without a chip model behind it
    noHooks.reset(BASE, 0);
    noHooks.setTrapRange(ROM, ROM_END);
    r = noHooks.run(100);
    EXPECT_EQ(r.why, Why::Fault);
    EXPECT_EQ(r.faultAddr, ROM);
}

TEST_F(Rv32Core, ABusThatAsksToStopEndsTheRunAfterThatStore) {
    program({0x00000013, 0x00a5a023, 0x00000013}); // nop; sw a0,0(a1); nop
    cpu.setReg(A1, BASE + 0x800);
    bus.stopOnStore = &cpu;
    const RunResult r = cpu.run(100);
    EXPECT_EQ(r.why, Why::Stopped);
    // The nop and the store count; the last nop is not run. The stop takes effect between
    // instructions, with pc behind the store.
    EXPECT_EQ(r.executed, 2u);
    EXPECT_EQ(r.pc, BASE + 8);
}

TEST_F(Rv32Core, CallingConventionIsTheRiscvOne) {
    // The second argument becomes the stack pointer. It need not lie in the RAM, as nothing is
    // executed here.
    cpu.reset(BASE, 0x3FCE0000);
    EXPECT_EQ(cpu.stackPointer(), 0x3FCE0000u);
    // The eight argument registers a0 to a7 are x10 to x17, so arg(0) reads 100 and arg(7) reads
    // 107.
    for (unsigned i = 0; i < 8; ++i)
        cpu.setReg(10 + i, 100 + i);
    cpu.setReg(RA, BASE + 0x44);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cpu.arg(i), 100u + i);
    cpu.setResult(7);
    EXPECT_EQ(cpu.reg(A0), 7u);
    cpu.returnFromCall();
    EXPECT_EQ(cpu.pc(), BASE + 0x44);
}

// An interrupt handler called into the middle of a loop: it clobbers
// registers and sees MIE off; afterwards the loop goes on as if nothing
// had happened.
class Rv32Interrupt : public Rv32Core {
protected:
    // SEEN is where the handler leaves its argument and, four bytes on, the mstatus it ran with,
    // so tests can check them after the registers are restored.
    static constexpr uint32_t LOOP = BASE, HANDLER = BASE + 0x100, SEEN = BASE + 0x800;
    void SetUp() override {
        bus.code(LOOP, {0x00140413, 0xbff5}); // 1: addi s0,s0,1; c.j 1b
        // csrrs a1,mstatus,zero; sw a0,0(t1); sw a1,4(t1); addi s0,zero,77; addi a0,zero,78; c.jr ra
        bus.code(HANDLER, {0x300025f3, 0x00a32023, 0x00b32223, 0x04d00413, 0x04e00513, 0x8082});
        cpu.reset(LOOP, BASE + SIZE);
        cpu.setReg(T1, SEEN);
        cpu.setReg(A0, 5);
        cpu.setInterruptsEnabled(true);
        // Nine instructions are five additions and four jumps, which leaves s0 at 5 and pc on the
        // c.j. The interruption thus falls between two instructions of the loop.
        ASSERT_EQ(cpu.run(9).why, Why::Budget);
    }
};

TEST_F(Rv32Interrupt, TheHandlerRunsAndTheInterruptedCodeGoesOn) {
    const uint32_t sp = cpu.reg(SP);
    ASSERT_EQ(cpu.pc(), LOOP + 4); // at the c.j, after five rounds
    ASSERT_EQ(cpu.reg(S0), 5u);
    // The second argument reaches the handler in a0. The return address is a marker, which the
    // core recognises as the end of the handler instead of fetching from it.
    cpu.callFromInterrupt(HANDLER, 0x55);
    EXPECT_TRUE(cpu.inInterrupt());
    EXPECT_FALSE(cpu.interruptsEnabled());
    EXPECT_EQ(cpu.pc(), HANDLER);
    EXPECT_EQ(cpu.reg(RA), Rv32::INTERRUPT_RETURN);
    EXPECT_EQ(cpu.stackPointer(), sp); // on the interrupted stack

    ASSERT_EQ(cpu.run(6).why, Why::Budget); // the whole handler, to its ret
    EXPECT_EQ(bus.get32(SEEN), 0x55u);
    EXPECT_EQ(bus.get32(SEEN + 4) & Rv32::MSTATUS_MIE, 0u);
    // Entry moves the old MIE into MPIE, so the handler sees MIE off and MPIE on.
    EXPECT_EQ(bus.get32(SEEN + 4) & Rv32::MSTATUS_MPIE, Rv32::MSTATUS_MPIE);
    EXPECT_TRUE(cpu.inInterrupt()); // back only when the next run reaches the return

    // Unwinding costs no budget: the one instruction is spent on the c.j at LOOP + 4, which brings
    // pc to LOOP.
    ASSERT_EQ(cpu.run(1).why, Why::Budget); // back, and the c.j
    EXPECT_FALSE(cpu.inInterrupt());
    EXPECT_TRUE(cpu.interruptsEnabled());
    EXPECT_EQ(cpu.pc(), LOOP);
    EXPECT_EQ(cpu.reg(A0), 5u);
    // a1 was overwritten by the handler's CSR read and ra by the call itself. Their zeros show
    // that the whole register set is restored, not just the registers a callee must preserve.
    EXPECT_EQ(cpu.reg(A1), 0u);
    EXPECT_EQ(cpu.reg(RA), 0u);
    EXPECT_EQ(cpu.reg(S0), 5u);
}

TEST_F(Rv32Interrupt, NestedCallsReturnInOrder) {
    cpu.callFromInterrupt(HANDLER, 1);
    // Three instructions, the CSR read and both stores, leave the outer handler at offset 12,
    // before it changes s0 and a0.
    ASSERT_EQ(cpu.run(3).why, Why::Budget); // into the outer handler: a0 stored
    EXPECT_EQ(cpu.pc(), HANDLER + 12);
    cpu.callFromInterrupt(HANDLER, 2);
    ASSERT_EQ(cpu.run(6).why, Why::Budget); // the inner one
    // The inner handler overwrites the words of the outer one, so this 2 proves that it ran with
    // its own argument.
    EXPECT_EQ(bus.get32(SEEN), 2u);
    EXPECT_EQ(bus.get32(SEEN + 4) & Rv32::MSTATUS_MPIE, 0u) << "MIE was already off";

    // The inner return restores the outer handler's state, then the one instruction at offset 12
    // runs. Interrupts stay off, because they were off when the inner call came.
    ASSERT_EQ(cpu.run(1).why, Why::Budget); // back in the outer one: addi s0,zero,77
    EXPECT_TRUE(cpu.inInterrupt());
    EXPECT_FALSE(cpu.interruptsEnabled());
    EXPECT_EQ(cpu.pc(), HANDLER + 16);
    EXPECT_EQ(cpu.reg(A0), 1u); // its own registers are back
    EXPECT_EQ(cpu.reg(RA), Rv32::INTERRUPT_RETURN);

    // The second addi, the return and, after the free unwinding, the c.j of the loop. s0 and a0
    // are back at 5 although both handlers overwrote them.
    ASSERT_EQ(cpu.run(3).why, Why::Budget); // the rest of it, back, and the c.j
    EXPECT_FALSE(cpu.inInterrupt());
    EXPECT_TRUE(cpu.interruptsEnabled());
    EXPECT_EQ(cpu.pc(), LOOP);
    EXPECT_EQ(cpu.reg(S0), 5u);
    EXPECT_EQ(cpu.reg(A0), 5u);
}

} // namespace
