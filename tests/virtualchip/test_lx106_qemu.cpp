// The LX106 core against QEMU's lx106 on random instructions: a program of
// many small cases (registers in, one instruction, every register and SAR
// out) is assembled with the cross compiler, run under QEMU and on the core,
// and the two dumps must agree case by case. It reaches the corners a
// hand-made table forgets: every register as source and target, shift
// amounts and SAR values, immediates, branch constants and their neighbours,
// narrow and wide forms. Skipped without the cross compiler or QEMU.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include "testing/virtualchip/cpu/Elf.h"
#include "testing/virtualchip/cpu/Lx106.h"

using namespace vchip::cpu;

namespace {

// The linker script repeats these bases and must agree with them. Its dram region is 0x1000 bytes
// shorter than DRAM_SIZE, so the top of that memory stays outside what is linked.
constexpr uint32_t IRAM = 0x40100000, IRAM_SIZE = 0x80000;
constexpr uint32_t DRAM = 0x3FFC0000, DRAM_SIZE = 0x40000;
constexpr int SCRATCH = 256;   // bytes the memory cases load and store
// Fourteen registers fill offsets 0 to 55, SAR sits at 56 and PS at 60; source(), the table and
// registersOf() all rely on this layout.
constexpr int CASE_BYTES = 64; // a2..a15, SAR, PS

// ENTRY is needed because literals are placed ahead of the code, so the first address in iram is
// not where execution starts.
const char* LINKER_SCRIPT = R"(ENTRY(entry)
MEMORY {
    iram (rx) : ORIGIN = 0x40100000, LENGTH = 0x80000
    dram (rw) : ORIGIN = 0x3FFC0000, LENGTH = 0x3F000
}
SECTIONS {
    .text : { *(.literal .literal.*) *(.text.entry) *(.text .text.*) } > iram
    .data : { *(.data .data.*) } > dram
}
)";

struct Case {
    uint32_t in[14]; // a2..a15
    // When set, a13's table word is written as a symbol expression for the linker to resolve, and
    // in[11] is ignored.
    bool scratchBase = false;
    uint32_t scratchOffset = 0; // a13 = scratch + this, for the memory cases
    uint32_t sar = 0;
    std::string insn;
};

// The random program: its cases, and its source.
class Program {
public:
    Program(uint32_t seed, int count) : rnd_(seed) {
        for (int i = 0; i < count; ++i)
            cases_.push_back(makeCase());
    }
    const std::vector<Case>& cases() const { return cases_; }

    // Call it once per program: the scratch bytes are drawn from rnd_ here, so a second call would
    // give the same cases with different scratch contents.
    std::string source() {
        std::ostringstream o;
        // a1 walks the table for the whole run, which is why reg() never hands it to a tested
        // instruction. PS is cleared once here and not again between cases.
        o << "    .section .text.entry, \"ax\"\n    .global entry\n    .literal_position\n    .align 4\n"
             "entry:\n    movi a2, 0\n    wsr.ps a2\n    rsync\n    movi a1, table\n";
        for (std::size_t i = 0; i < cases_.size(); ++i) {
            // SAR goes in through a2, so this has to come before a2 receives its own input.
            o << "    l32i a2, a1, 56\n    wsr.sar a2\n";
            for (int r = 2; r < 16; ++r)
                o << "    l32i a" << r << ", a1, " << (r - 2) * 4 << "\n";
            o << "    " << cases_[i].insn << "\n";
            // Results overwrite the inputs in place, turning the table into the dump. All
            // registers are saved before a2 is reused to read SAR and PS.
            for (int r = 2; r < 16; ++r)
                o << "    s32i a" << r << ", a1, " << (r - 2) * 4 << "\n";
            o << "    rsr.sar a2\n    s32i a2, a1, 56\n    rsr.ps a2\n    s32i a2, a1, 60\n    addi a1, a1, "
                 "64\n";
            // After cases 49, 99 and so on, the jump carries execution over the literal pool,
            // which would otherwise be run as instructions.
            if (i % 50 == 49) // literals within L32R's reach
                o << "    j 2f\n    .literal_position\n    .align 4\n2:\n";
        }
        // Simcall 4 writes a5 bytes from a4 to descriptor 1, and simcall 1 exits with status 0.
        // One write covers table and scratch: 700 cases give 700 * 64 + 256 = 45056 bytes. The
        // closing loop holds the processor should the exit return.
        o << "    movi a2, 4\n    movi a3, 1\n    movi a4, table\n    movi a5, "
          << cases_.size() * CASE_BYTES + SCRATCH
          << "\n    simcall\n    movi a2, 1\n    movi a3, 0\n    simcall\n3:  j 3b\n    .data\n    .align "
             "4\ntable:\n";
        for (const Case& c : cases_) {
            for (int r = 2; r < 16; ++r) {
                if (r == 13 && c.scratchBase)
                    o << "    .word scratch+" << c.scratchOffset << "\n";
                else
                    o << "    .word " << c.in[r - 2] << "\n";
            }
            // The zero only reserves the PS slot; it is never loaded, just overwritten with the PS
            // read after the case.
            o << "    .word " << c.sar << "\n    .word 0\n";
        }
        // Scratch must directly follow the table, since the final write treats both as one block.
        o << "scratch:\n";
        for (int i = 0; i < SCRATCH; ++i)
            o << "    .byte " << (rnd_() & 0xFF) << "\n";
        return o.str();
    }

private:
    // Plain modulo on mt19937, whose sequence the standard fixes, keeps a seed's program the same
    // across standard libraries, which the distribution classes do not promise. n must not be
    // zero.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rnd_() % n); }
    int reg() { return 2 + static_cast<int>(below(14)); }
    std::string a(int r) { return "a" + std::to_string(r); }
    // Three draws in ten take a boundary value, two a small number from -300 to 299, and the other
    // five any 32-bit value.
    uint32_t value() {
        static const uint32_t special[] = {
            0,       1,          2,    3,    0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x8000, 0x7FFF, 0xFFFF,
            0x10000, 0xFFFF8000, 0xFF, 0x80, 0x7F,       31,         32,         33,     16,     15};
        const uint32_t k = below(10);
        if (k < 3)
            return special[below(sizeof special / sizeof *special)];
        if (k < 5)
            return static_cast<uint32_t>(static_cast<int32_t>(below(600)) - 300);
        return static_cast<uint32_t>(rnd_());
    }
    template <std::size_t N> const char* pick(const char* const (&names)[N]) { return names[below(N)]; }

    Case makeCase() {
        // The only constants the immediate branches can encode. The unsigned table differs in its
        // first two entries, 32768 and 65536 in place of -1 and 1.
        static const int32_t B4CONST[] = {-1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256};
        static const uint32_t B4CONSTU[] = {32768, 65536, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256};
        Case c;
        for (uint32_t& v : c.in)
            v = value();
        c.sar = below(4) == 0 ? below(64) : below(33); // WSR takes six bits
        // The three are drawn independently and may coincide, which is how a register comes to be
        // both source and target.
        const int r = reg(), s = reg(), t = reg();
        std::ostringstream i;
        // Thirteen kinds: 8 and 9 are both memory, and 10 to 12 fall through to the branches, so
        // those two groups come up more often.
        const uint32_t kind = below(13);
        if (kind == 0) {
            // The underscore in _add stops the assembler from choosing the narrow add.n, so the
            // wide encoding is exercised too. The conditional moves may leave the target
            // unchanged, so its old value matters.
            static const char* const rrr[] = {
                "add",   "sub",  "and",    "or",     "xor", "addx2", "addx4",  "addx8",  "subx2",  "subx4",
                "subx8", "mull", "mul16u", "mul16s", "src", "_add",  "moveqz", "movnez", "movltz", "movgez"};
            i << pick(rrr) << " " << a(r) << ", " << a(s) << ", " << a(t);
        } else if (kind == 1) {
            static const char* const shifts[] = {"sll", "srl", "sra"};
            const char* op = pick(shifts);
            // Only sll passes this test, as srl has an r in second place. It takes its operand
            // from the s field, the right shifts from t.
            i << op << " " << a(r) << ", " << a(op[1] == 'l' && op[2] == 'l' ? s : t);
        } else if (kind == 2) {
            static const char* const unary[] = {"neg", "abs"};
            i << pick(unary) << " " << a(r) << ", " << a(t);
        } else if (kind == 3) {
            // Shift plus width may not pass 32: a shift of 20 allows widths 1 to 12, a shift of 0
            // the full 1 to 16.
            const uint32_t sh = below(32), w = 1 + below(std::min<uint32_t>(16, 32 - sh));
            i << "extui " << a(r) << ", " << a(t) << ", " << sh << ", " << w;
        } else if (kind == 4) {
            // Each range is what the instruction encodes: slli has no zero shift, and srli stops
            // at 15.
            switch (below(3)) {
            case 0:
                i << "slli " << a(r) << ", " << a(s) << ", " << 1 + below(31);
                break;
            case 1:
                i << "srli " << a(r) << ", " << a(t) << ", " << below(16);
                break;
            default:
                i << "srai " << a(r) << ", " << a(t) << ", " << below(32);
            }
        } else if (kind == 5) {
            static const char* const sets[] = {"ssl", "ssr", "ssa8l", "ssa8b"};
            if (below(5) == 0)
                i << "ssai " << below(32);
            else
                i << pick(sets) << " " << a(s);
        } else if (kind == 6) {
            switch (below(8)) {
            case 0:
                i << "movi " << a(t) << ", " << static_cast<int>(below(4096)) - 2048;
                break;
            case 1:
                i << "movi " << a(t) << ", " << static_cast<uint32_t>(rnd_());
                break; // an L32R
            case 2:
                // The narrow form's range is lopsided, -32 to 95.
                i << "movi.n " << a(s) << ", " << static_cast<int>(below(128)) - 32;
                break;
            case 3:
                i << "mov.n " << a(t) << ", " << a(s);
                break;
            case 4:
                i << "addi " << a(t) << ", " << a(s) << ", " << static_cast<int>(below(256)) - 128;
                break;
            case 5:
                i << "addmi " << a(t) << ", " << a(s) << ", " << (static_cast<int>(below(256)) - 128) * 256;
                // The immediate is a signed byte times 256, giving -32768 to 32512 in steps of
                // 256.
                break;
            case 6: {
                const int imm = static_cast<int>(below(16));
                // addi.n cannot add zero; that encoding means -1, so a drawn 0 becomes -1.
                i << "addi.n " << a(r) << ", " << a(s) << ", " << (imm == 0 ? -1 : imm);
                break;
            }
            default:
                i << "add.n " << a(r) << ", " << a(s) << ", " << a(t);
            }
        } else if (kind == 7) {
            // The new interrupt level stays in PS for later cases until another rsil, so a wrong
            // PS here can show up in the cases after it as well.
            i << "rsil " << a(t) << ", " << below(16);
        } else if (kind == 8 || kind == 9) { // memory, through a13 into the scratch bytes
            // reach is the span in bytes of offsets to draw from; the narrow forms get 64 because
            // their four-bit offset counts words, 0 to 60.
            struct Mem {
                const char* op;
                uint32_t size;
                uint32_t reach;
            } static const mems[] = {{"l8ui", 1, 128}, {"l16ui", 2, 128}, {"l16si", 2, 128},
                                     {"l32i", 4, 128}, {"s8i", 1, 128},   {"s16i", 2, 128},
                                     {"s32i", 4, 128}, {"l32i.n", 4, 64}, {"s32i.n", 4, 64}};
            const Mem& m = mems[below(sizeof mems / sizeof *mems)];
            // Redrawn until it differs from a13, so a load never replaces the base address and a
            // store writes an ordinary input value.
            int data = reg();
            while (data == 13)
                data = reg();
            c.scratchBase = true;
            // The base is a word-aligned 0 to 124 and the offset at most 127, so the furthest byte
            // touched is 251, inside the 256. Scratch is not reset between cases: later loads see
            // earlier stores.
            c.scratchOffset = below(SCRATCH / 2 / 4) * 4;
            i << m.op << " " << a(data) << ", a13, " << below(m.reach / m.size) * m.size;
        } else {
            const int x = s;
            switch (below(6)) {
            case 0: {
                static const char* const bb[] = {"beq",  "bne",   "blt",  "bge",   "bltu", "bgeu",
                                                 "bany", "bnone", "ball", "bnall", "bbc",  "bbs"};
                // Two random words are seldom equal, so a third of these cases copy one operand to
                // the other to exercise the equal outcome.
                if (below(3) == 0)
                    c.in[t - 2] = c.in[x - 2];
                i << pick(bb) << " " << a(x) << ", " << a(t) << ", 1f";
                break;
            }
            case 1: {
                static const char* const bi[] = {"bbci", "bbsi"};
                i << pick(bi) << " " << a(x) << ", " << below(32) << ", 1f";
                break;
            }
            case 2: {
                static const char* const bz[] = {"beqz", "bnez", "bltz", "bgez", "beqz.n", "bnez.n"};
                i << pick(bz) << " " << a(x) << ", 1f";
                break;
            }
            case 3: {
                static const char* const bi[] = {"beqi", "bnei", "blti", "bgei"};
                const int32_t k = B4CONST[below(16)];
                // Three times in five the operand lands on the constant or next to it: for 16 that
                // is 15, 16 or 17, both sides of the comparison's edge.
                if (below(5) < 3)
                    c.in[x - 2] = static_cast<uint32_t>(k + static_cast<int32_t>(below(3)) - 1);
                i << pick(bi) << " " << a(x) << ", " << k << ", 1f";
                break;
            }
            default: {
                static const char* const bu[] = {"bltui", "bgeui"};
                const uint32_t k = B4CONSTU[below(16)];
                if (below(5) < 3)
                    c.in[x - 2] = k + below(3) - 1;
                i << pick(bu) << " " << a(x) << ", " << k << ", 1f";
            }
            }
            // A taken branch jumps over the addi, so a15 comes out unchanged if taken and one
            // higher if not. The branch has already read its operands, so a15 may be one of them.
            i << "\n    addi a15, a15, 1\n1:"; // a15 tells whether it was taken
        }
        c.insn = i.str();
        return c;
    }

    std::mt19937 rnd_;
    std::vector<Case> cases_;
};

// The two memories the program uses, and its semihosting write and exit.
class SimMachine : public Bus, public Hooks {
public:
    std::vector<uint8_t> iram = std::vector<uint8_t>(IRAM_SIZE), dram = std::vector<uint8_t>(DRAM_SIZE);
    std::string out;
    bool exited = false;

    // Maps an address to host memory or throws. size must be a power of two for the mask to test
    // alignment. The unsigned subtraction rejects addresses below a region too, as they wrap to
    // huge offsets. Fetches from dram are refused, while loads from iram are allowed because
    // literals live there.
    uint8_t* at(uint32_t addr, unsigned size, BusFault::Kind kind) {
        if (!(addr & (size - 1))) {
            if (addr - IRAM < IRAM_SIZE)
                return &iram[addr - IRAM];
            if (addr - DRAM < DRAM_SIZE && kind != BusFault::Kind::Fetch)
                return &dram[addr - DRAM];
        }
        throw BusFault(kind, addr, size, "not in the program's memory");
    }
    // Copying into a zeroed word zero-extends narrow loads on a little-endian host; sign extension
    // is not done here.
    uint32_t load(uint32_t addr, unsigned size) override {
        uint32_t v = 0;
        std::memcpy(&v, at(addr, size, BusFault::Kind::Load), size);
        return v;
    }
    void store(uint32_t addr, uint32_t value, unsigned size) override {
        std::memcpy(at(addr, size, BusFault::Kind::Store), &value, size);
    }
    uint32_t fetch(uint32_t addr, unsigned size) override {
        uint32_t v = 0;
        std::memcpy(&v, at(addr, size, BusFault::Kind::Fetch), size);
        return v;
    }
    bool romCall(Cpu&) override { return false; }
    // Mirrors the two calls the program makes: number in a2, buffer in a4, length in a5, byte
    // count returned in a2. The descriptor in a3 is ignored. The cast holds because runOnCore()
    // attaches this object only to an Lx106.
    bool simcall(Cpu& cpu) override {
        auto& core = static_cast<Lx106&>(cpu);
        if (core.reg(2) == 4) {
            for (uint32_t i = 0; i < core.reg(5); ++i)
                out.push_back(static_cast<char>(load(core.reg(4) + i, 1)));
            core.setReg(2, core.reg(5));
            return true;
        }
        if (core.reg(2) == 1) {
            exited = true;
            core.requestStop();
            return true;
        }
        return false;
    }
};

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string runOnCore(const std::string& elfBytes) {
    SimMachine m;
    Lx106 cpu(m, &m);
    const ElfImage image = parseElf(std::vector<uint8_t>(elfBytes.begin(), elfBytes.end()), ElfImage::XTENSA);
    const uint32_t entry = loadElf(image, [&](uint32_t addr, const uint8_t* bytes, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            m.store(addr + i, bytes[i], 1);
    });
    cpu.reset(entry, 0);
    const RunResult r = cpu.run(100000000);
    // EXPECT does not end the function, so whatever was written is still returned and the caller's
    // size check runs on it.
    EXPECT_TRUE(m.exited) << "the core stopped at " << std::hex << r.pc << ": " << r.detail;
    return m.out;
}

// Native semihosting sends the program's write to QEMU's own standard output, which the pipe
// collects. Monitor and display are off so that nothing else mixes with the dump. If the pipe
// cannot be opened the result is empty, which the caller's size check catches.
std::string runUnderQemu(const std::string& elf) {
    const std::string command =
        std::string(QEMU_SYSTEM_XTENSA) + " -M sim -cpu lx106 -device loader,file=" + elf +
        ",cpu-num=0 -semihosting-config enable=on,target=native -display none -monitor none"
        " -nographic </dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The dump must hold case i in full, as nothing is checked here. std::hex affects only the values;
// the register numbers go through to_string and stay decimal.
std::string registersOf(const std::string& dump, std::size_t i) {
    std::ostringstream o;
    for (int r = 0; r < 16; ++r) {
        uint32_t v = 0;
        std::memcpy(&v, dump.data() + i * CASE_BYTES + r * 4, 4);
        o << (r < 14 ? " a" + std::to_string(r + 2) : r == 14 ? " sar" : " ps") << "=" << std::hex << v;
    }
    return o.str();
}

// A failed ASSERT returns at once and leaves the temporary directory behind with its files;
// mismatches in the dumps do not stop the run, so the cleanup still happens.
TEST(Lx106AgainstQemu, RandomInstructionsLeaveTheSameRegistersAndMemory) {
#if defined(XTENSA_LX106_GCC) && defined(QEMU_SYSTEM_XTENSA)
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/lx106-qemu-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    std::ofstream(base + "/prog.ld") << LINKER_SCRIPT;
    for (uint32_t seed : {1u, 2u, 3u}) {
        Program program(seed, 700);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the compiler reads it.
        std::ofstream(base + "/prog.S") << program.source();
        const std::string elf = base + "/prog.elf";
        const std::string build = std::string(XTENSA_LX106_GCC) +
                                  " -nostdlib -mtext-section-literals -Wl,-T," + base + "/prog.ld " + base +
                                  "/prog.S -o " + elf;
        ASSERT_EQ(std::system(build.c_str()), 0) << build;
        const std::string qemu = runUnderQemu(elf);
        const std::string core = runOnCore(readFile(elf));
        const std::size_t n = program.cases().size();
        // Both sizes are checked before any comparison, since the loop below and registersOf()
        // index the dumps by case.
        ASSERT_EQ(qemu.size(), n * CASE_BYTES + SCRATCH) << "QEMU did not run the program";
        ASSERT_EQ(core.size(), qemu.size());
        // At most five differing cases are printed per seed, as one wrong instruction can fail
        // many.
        int shown = 0;
        for (std::size_t i = 0; i < n && shown < 5; ++i) {
            if (qemu.compare(i * CASE_BYTES, CASE_BYTES, core, i * CASE_BYTES, CASE_BYTES) != 0) {
                ADD_FAILURE() << "seed " << seed << " case " << i << ": " << program.cases()[i].insn
                              << "\n  QEMU:" << registersOf(qemu, i) << "\n  core:" << registersOf(core, i);
                ++shown;
            }
        }
        // The tail after the last case is the scratch memory, where a wrong store shows even if no
        // later case loads it.
        EXPECT_EQ(qemu.substr(n * CASE_BYTES), core.substr(n * CASE_BYTES))
            << "seed " << seed << ": scratch memory";
    }
    // rmdir removes only an empty directory, so the files go first.
    for (const char* f : {"/prog.ld", "/prog.S", "/prog.elf"})
        unlink((base + f).c_str());
    rmdir(dir);
#else
    GTEST_SKIP() << "no LX106 cross compiler or no qemu-system-xtensa in this build";
#endif
}

} // namespace
