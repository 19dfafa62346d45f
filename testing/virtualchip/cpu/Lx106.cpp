/*
 * Interprets a 32-bit call0 instruction set against a bus, one instruction at a time, with a cache
 * of decoded instructions to keep the loop fast. run() drives it: on a cache miss fetch() reads
 * the bytes from the bus, decode() turns them into an operation and a ready operand, and one
 * switch carries the operation out. Stores go through store(), which drops the cache when they hit
 * fetched code. Interrupt handlers are entered by callFromInterrupt(), which pushes the whole
 * register state, and are left when the pc reaches INTERRUPT_RETURN. Inside run() the pc and the
 * instruction count are locals, so pc_ is current around hook calls and after the run, and
 * executed_ only after it.
 */
#include "Lx106.h"

#include <algorithm>
#include <cstdio>

namespace vchip::cpu {

namespace {

// The branch-immediate tables: a 4-bit field picks the constant.
constexpr int32_t B4CONST[16] = {-1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256};
// Differs from the signed table in its first two entries only; the branch compares these as
// unsigned values.
constexpr uint32_t B4CONSTU[16] = {32768, 65536, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256};

// Flips the sign bit and subtracts it again: 0xFE in 8 bits becomes 0x7E, then 0x7E - 0x80 = -2.
// Bits above the field are masked off first, so callers may pass a value that was only shifted
// down. The width must be 1 to 31, since a shift by 32 is undefined.
inline int32_t signExtend(uint32_t value, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>(((value & ((1u << bits) - 1)) ^ m) - m);
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

} // namespace

// The cache lines are allocated once here. They start at generation 0 while generation_ starts at
// 1, so none of them can match before fetch() fills it.
Lx106::Lx106(Bus& bus, Hooks* hooks) : bus_(bus), hooks_(hooks), decoded_(DECODED_LINES) {}

// Interrupted frames are discarded with the registers, so inInterrupt() is false afterwards. With
// executed_ and the offset both 0, CCOUNT starts again from 0.
void Lx106::reset(uint32_t entry, uint32_t sp) {
    a_.fill(0);
    a_[1] = sp;
    pc_ = entry;
    sar_ = 0;
    ps_ = 0;
    for (uint32_t& v : epc_)
        v = 0;
    for (uint32_t& v : eps_)
        v = 0;
    for (uint32_t& v : excsave_)
        v = 0;
    depc_ = interrupt_ = intenable_ = vecbase_ = exccause_ = excvaddr_ = ccompare0_ = 0;
    ccountOffset_ = 0;
    executed_ = 0;
    frames_.clear();
    // A stop asked for before the reset must not cut short the first run after it.
    stopRequested_ = false;
    invalidateFetches();
}

// Saves a0..a15, pc, PS and SAR; other special registers are not in the frame, so what a handler
// writes to them stays. The handler runs on the interrupted program's stack, as a1 is left alone.
// Calls nest, the newest frame being left first. pc_ has to be current when this is called, which
// holds between runs and inside a hook.
void Lx106::callFromInterrupt(uint32_t function, uint32_t argument) {
    frames_.push_back(Frame{a_, pc_, ps_, sar_});
    a_[2] = argument;
    a_[0] = INTERRUPT_RETURN;
    // as the level-1 dispatcher runs its handlers: in exception mode, at level 1
    ps_ = (ps_ & ~(PS_INTLEVEL | PS_EXCM)) | PS_EXCM | 1;
    pc_ = function;
}

// ran is the number of instructions the current run has finished but not yet added to executed_;
// CCOUNT needs it to be right in mid-run. For a number that cannot be read, INTCLEAR among them,
// the result is false and v is left untouched.
bool Lx106::readSr(unsigned sr, uint32_t& v, uint64_t ran) const {
    switch (sr) {
    case SAR:
        v = sar_;
        break;
    case LITBASE:
        // writeSr() accepts only values with bit 0 clear and stores none of them, so there is
        // nothing but 0 to read back.
        v = 0;
        break;
    case EPC1:
    case EPC2:
    case EPC3:
        // The three numbers are consecutive, so EPC1 maps to index 0 and EPC3 to index 2. EPS
        // differs: it begins at level 2, so EPS2 is its index 0.
        v = epc_[sr - EPC1];
        break;
    case DEPC:
        v = depc_;
        break;
    case EPS2:
    case EPS3:
        v = eps_[sr - EPS2];
        break;
    case EXCSAVE1:
    case EXCSAVE2:
    case EXCSAVE3:
        v = excsave_[sr - EXCSAVE1];
        break;
    case INTERRUPT:
        v = interrupt_;
        break;
    case INTENABLE:
        v = intenable_;
        break;
    case PS:
        v = ps_;
        break;
    case VECBASE:
        v = vecbase_;
        break;
    case EXCCAUSE:
        v = exccause_;
        break;
    case CCOUNT:
        // Time advances by one per instruction, modulo 2^32: 1000 executed, 20 in this run and an
        // offset of 5 read as 1025.
        v = static_cast<uint32_t>(executed_ + ran) + ccountOffset_;
        break;
    case PRID:
        v = 0;
        break;
    case EXCVADDR:
        v = excvaddr_;
        break;
    case CCOMPARE0:
        v = ccompare0_;
        break;
    default:
        return false;
    }
    return true;
}

// False means that nothing was changed; run() then ends with an illegal instruction. PRID has no
// case here and is therefore read-only.
bool Lx106::writeSr(unsigned sr, uint32_t v, uint64_t ran) {
    switch (sr) {
    case SAR:
        // Six bits keep every later shift by sar_ below 64, the limit for the 64-bit shifts in
        // run().
        sar_ = v & 63;
        break;
    case LITBASE:
        // with the literal base on, L32R would read elsewhere: not modelled
        if (v & 1)
            return false;
        break;
    case EPC1:
    case EPC2:
    case EPC3:
        epc_[sr - EPC1] = v;
        break;
    case DEPC:
        depc_ = v;
        break;
    case EPS2:
    case EPS3:
        eps_[sr - EPS2] = v; // QEMU keeps every bit
        break;
    case EXCSAVE1:
    case EXCSAVE2:
    case EXCSAVE3:
        excsave_[sr - EXCSAVE1] = v;
        break;
    case INTERRUPT: // written, it is INTSET
        // Only bit 7 can be set or cleared by the program; attempts on the other bits are ignored
        // without an error.
        interrupt_ |= v & SOFTWARE_INTERRUPT;
        break;
    case INTCLEAR:
        interrupt_ &= ~(v & SOFTWARE_INTERRUPT);
        break;
    case INTENABLE:
        intenable_ = v;
        break;
    case PS:
        ps_ = v & PS_WRITABLE;
        break;
    case VECBASE:
        vecbase_ = v;
        break;
    case EXCCAUSE:
        exccause_ = v;
        break;
    case CCOUNT:
        // Stores the distance to the running count rather than the value. Writing 50 at count 1000
        // gives an offset of 50 - 1000, wrapped, so the next instruction reads 1001 - 950 = 51.
        ccountOffset_ = v - static_cast<uint32_t>(executed_ + ran);
        break;
    case EXCVADDR:
        excvaddr_ = v;
        break;
    case CCOMPARE0:
        ccompare0_ = v;
        break;
    default:
        return false;
    }
    return true;
}

uint32_t Lx106::specialRegister(unsigned sr) const {
    // Stays 0 when readSr() does not know the number.
    uint32_t v = 0;
    readSr(sr, v, 0);
    return v;
}

void Lx106::setSpecialRegister(unsigned sr, uint32_t value) {
    // writeSr() would touch the software interrupt's bit alone, so the chip model's lines could
    // not be raised or dropped through it.
    if (sr == INTERRUPT)
        interrupt_ = value;
    else
        writeSr(sr, value, 0);
}

// Empties the cache in constant time: raising the generation makes every filled line stale. When
// the counter wraps, the lines are really wiped, because one left from an early generation could
// match again; 0 is skipped as it marks an empty line.
void Lx106::invalidateFetches() {
    if (++generation_ == 0) {
        for (Decoded& d : decoded_)
            d.generation = 0;
        generation_ = 1;
    }
    // An empty range: no address is below 0, so store() skips further invalidations until fetch()
    // widens it again.
    codeLow_ = ~0u;
    codeHigh_ = 0;
}

namespace {

// What an instruction is, found once when it is fetched, so that running it
// takes one dispatch.
enum Op : uint8_t {
    // Must stay 0, the value a default Decoding carries. fetch() packs the operation into seven
    // bits, so the list may not grow past 128 entries.
    ILLEGAL_OP,
    RET,
    JX,
    CALLX0,
    NOP,
    RFE,
    RFI,
    BREAK,
    SIMCALL,
    SYSCALL,
    RSIL,
    WAITI,
    AND,
    OR,
    XOR,
    SSR,
    SSL,
    SSA8L,
    SSA8B,
    SSAI,
    NEG,
    ABS,
    ADD,
    ADDX2,
    ADDX4,
    ADDX8,
    SUB,
    SUBX2,
    SUBX4,
    SUBX8,
    SLLI,
    SRAI,
    SRLI,
    XSR,
    SRC,
    SRL,
    SLL,
    SRA,
    MUL16U,
    MUL16S,
    MULL,
    RSR,
    WSR,
    MOVEQZ,
    MOVNEZ,
    MOVLTZ,
    MOVGEZ,
    EXTUI,
    L32R,
    L8UI,
    L16UI,
    L16SI,
    L32I,
    S8I,
    S16I,
    S32I,
    MOVI,
    ADDI,
    ADDMI,
    CALL0,
    J,
    BEQZ,
    BNEZ,
    BLTZ,
    BGEZ,
    BEQI,
    BNEI,
    BLTI,
    BGEI,
    BLTUI,
    BGEUI,
    BNONE,
    BEQ,
    BLT,
    BLTU,
    BALL,
    BBC,
    BBCI,
    BANY,
    BNE,
    BGE,
    BGEU,
    BNALL,
    BBS,
    BBSI,
    L32I_N,
    S32I_N,
    ADD_N,
    ADDI_N,
    MOVI_N,
    BEQZ_N,
    BNEZ_N,
    MOV_N,
};

// The operation and its precomputed operand: a load or store's scaled
// offset, an immediate's value, a jump's or a branch's target, a shift
// amount (EXTUI: and its mask above bit 16), a special register's number.
struct Decoding {
    // Returning {} from decode() therefore means illegal, and run() reports it only if the
    // instruction is actually reached.
    Op op = ILLEGAL_OP;
    uint32_t imm = 0;
};

// Depends on nothing but the address and the instruction bits, which is what makes the result fit
// to cache. Branch and literal addresses come out absolute, so a cached line is valid for its own
// pc only. Register numbers are not kept in the result: run() takes r, s and t from the
// instruction again.
Decoding decode(uint32_t pc, uint32_t insn) {
    const unsigned op0 = insn & 15, t = (insn >> 4) & 15, s = (insn >> 8) & 15, r = (insn >> 12) & 15;
    // m and n are the upper and lower halves of t, which some groups use as two separate
    // selectors.
    const unsigned op1 = (insn >> 16) & 15, op2 = (insn >> 20) & 15, m = t >> 2, n = t & 3;
    const uint32_t imm8 = insn >> 16;
    // Branches count from pc + 4 although the instruction is 3 bytes long: at 0x1000 an offset
    // byte of 0xFE gives 0x1002.
    const uint32_t target8 = pc + 4 + static_cast<uint32_t>(signExtend(imm8, 8));
    auto is = [](Op op, uint32_t imm = 0) { return Decoding{op, imm}; };
    switch (op0) {
    case 0x0: // QRST
        switch (op1) {
        case 0x0: // RST0
            switch (op2) {
            case 0x0: // ST0
                switch (r) {
                case 0x0: // SNM0; ILL and the windowed RETW, CALLXn stay illegal
                    if (m == 2 && n == 0)
                        return is(RET);
                    if (m == 2 && n == 2)
                        return is(JX);
                    if (m == 3 && n == 0)
                        return is(CALLX0);
                    return {};
                case 0x2: // SYNC: ISYNC RSYNC ESYNC DSYNC EXCW MEMW EXTW NOP
                    return s == 0 && (t <= 3 || t == 8 || t == 0xC || t == 0xD || t == 0xF) ? is(NOP)
                                                                                            : Decoding{};
                case 0x3: // RFEI: RFE, and RFI for the levels this core has
                    if (t == 0 && s == 0)
                        return is(RFE);
                    // Restricting s to 2 and 3 also keeps run()'s indexes into eps_ and epc_ in
                    // bounds.
                    return t == 1 && (s == 2 || s == 3) ? is(RFI, s) : Decoding{};
                case 0x4:
                    return is(BREAK);
                case 0x5:
                    return t == 0 && s == 1 ? is(SIMCALL) : is(SYSCALL);
                case 0x6:
                    return is(RSIL, s);
                case 0x7:
                    return is(WAITI, s);
                default:
                    return {};
                }
            case 0x1:
                return is(AND);
            case 0x2:
                return is(OR);
            case 0x3:
                return is(XOR);
            case 0x4: // ST1
                switch (r) {
                case 0x0:
                    return is(SSR);
                case 0x1:
                    return is(SSL);
                case 0x2:
                    return is(SSA8L);
                case 0x3:
                    return is(SSA8B);
                case 0x4:
                    // The low bit of t is bit 4 of the amount: s = 5 and t = 1 give 21.
                    return is(SSAI, s | (t & 1) << 4);
                default:
                    return {};
                }
            case 0x6:
                return s == 0 ? is(NEG) : s == 1 ? is(ABS) : Decoding{};
            case 0x8:
                return is(ADD);
            case 0x9:
                return is(ADDX2);
            case 0xA:
                return is(ADDX4);
            case 0xB:
                return is(ADDX8);
            case 0xC:
                return is(SUB);
            case 0xD:
                return is(SUBX2);
            case 0xE:
                return is(SUBX4);
            case 0xF:
                return is(SUBX8);
            default:
                return {};
            }
        case 0x1: // RST1
            switch (op2) {
            case 0x0:
            case 0x1:
                // With op2 = 1 and t = 12 the field is 28, a shift by 4. A field of 0 yields 32,
                // which run() has to handle as a shift that leaves nothing.
                return is(SLLI, 32 - ((op2 & 1) << 4 | t)); // the field holds 32 minus the amount
            case 0x2:
            case 0x3:
                return is(SRAI, (op2 & 1) << 4 | s);
            case 0x4:
                return is(SRLI, s);
            case 0x6:
                // r is the upper half of the register number: r = 14, s = 6 is 230, PS. Unknown
                // numbers pass here and are refused by readSr() or writeSr() at run time.
                return is(XSR, r << 4 | s);
            case 0x8:
                return is(SRC);
            case 0x9:
                return is(SRL);
            case 0xA:
                return is(SLL);
            case 0xB:
                return is(SRA);
            case 0xC:
                return is(MUL16U);
            case 0xD:
                return is(MUL16S);
            default:
                return {};
            }
        case 0x2:
            return op2 == 0x8 ? is(MULL) : Decoding{}; // of the multiplies and divides only MULL
        case 0x3:                                      // RST3
            switch (op2) {
            case 0x0:
                return is(RSR, r << 4 | s);
            case 0x1:
                return is(WSR, r << 4 | s);
            case 0x8:
                return is(MOVEQZ);
            case 0x9:
                return is(MOVNEZ);
            case 0xA:
                return is(MOVLTZ);
            case 0xB:
                return is(MOVGEZ);
            default:
                return {};
            }
        case 0x4:
        case 0x5:
            // The mask has op2 + 1 ones. A shift of 19 with op2 = 7 packs to 0x00FF0013: mask 0xFF
            // above, amount 0x13 below. The widest mask, 0xFFFF, just fits the upper half.
            return is(EXTUI, ((op1 & 1) << 4 | s) | ((2u << op2) - 1) << 16);
        default:
            return {};
        }
    case 0x1: // L32R: back from the next word boundary
        // The offset's upper bits are forced to ones, so it is always negative, from 4 to 262144
        // bytes back. At pc 0x1001 a field of 0xFFFF gives 0x1004 - 4 = 0x1000.
        return is(L32R, ((pc + 3) & ~3u) + ((0xFFFF0000u | (insn >> 8)) << 2));
    case 0x2: // LSAI
        switch (r) {
        case 0x0:
            return is(L8UI, imm8);
        case 0x1:
            return is(L16UI, imm8 << 1);
        case 0x2:
            return is(L32I, imm8 << 2);
        case 0x4:
            return is(S8I, imm8);
        case 0x5:
            return is(S16I, imm8 << 1);
        case 0x6:
            return is(S32I, imm8 << 2);
        case 0x9:
            return is(L16SI, imm8 << 1);
        case 0xA:
            // s holds the top four bits: s = 0xF with imm8 = 0x9C is 0xF9C, which is -100.
            return is(MOVI, static_cast<uint32_t>(signExtend(s << 8 | imm8, 12)));
        case 0xC:
            return is(ADDI, static_cast<uint32_t>(signExtend(imm8, 8)));
        case 0xD:
            // Adds multiples of 256, so that 0xFF means -256; together with an ADDI or a load's
            // offset it reaches further than 8 bits.
            return is(ADDMI, static_cast<uint32_t>(signExtend(imm8, 8)) << 8);
        default:
            return {};
        }
    case 0x5: // CALLN: only CALL0 without windows
        // Counts in words from the aligned pc, so targets are word aligned: at 0x1002 an offset of
        // 1 leads to 0x1008. J below counts bytes from the unaligned pc + 4 and would give 0x1007.
        return n == 0 ? is(CALL0, (pc & ~3u) + 4 + (static_cast<uint32_t>(signExtend(insn >> 6, 18)) << 2))
                      : Decoding{};
    case 0x6: // SI
        switch (n) {
        case 0:
            return is(J, pc + 4 + static_cast<uint32_t>(signExtend(insn >> 6, 18)));
        case 1: {
            static constexpr Op bz[4] = {BEQZ, BNEZ, BLTZ, BGEZ};
            return is(bz[m], pc + 4 + static_cast<uint32_t>(signExtend(insn >> 12, 12)));
        }
        case 2: {
            static constexpr Op bi[4] = {BEQI, BNEI, BLTI, BGEI};
            return is(bi[m], target8);
        }
        default: // ENTRY, BF/BT and the loops are not in this core
            return m == 2 ? is(BLTUI, target8) : m == 3 ? is(BGEUI, target8) : Decoding{};
        }
    case 0x7: { // B
        // BBCI and BBSI fill two slots each because the low bit of r is not part of the operation:
        // it is the top bit of the bit number, which run() puts together.
        static constexpr Op b[16] = {BNONE, BEQ, BLT, BLTU, BALL,  BBC, BBCI, BBCI,
                                     BANY,  BNE, BGE, BGEU, BNALL, BBS, BBSI, BBSI};
        return is(b[r], target8);
    }
    case 0x8:
        return is(L32I_N, r << 2);
    case 0x9:
        return is(S32I_N, r << 2);
    case 0xA:
        return is(ADD_N);
    case 0xB:
        return is(ADDI_N, t ? t : 0xFFFFFFFFu); // 0 stands for -1
    case 0xC:                                   // ST2
        if (t < 8) {                            // MOVI.N: -32..95
            // Seven bits, of which the top quarter is negative: t = 5, r = 15 is 95, while t = 6,
            // r = 0 is 96 and becomes -32.
            const uint32_t v = (t & 7) << 4 | r;
            return is(MOVI_N, v >= 96 ? v - 128 : v);
        }
        // The offset is unsigned, 0 to 63, so these branch forwards only: t = 9, r = 2 gives 18
        // and the target pc + 22.
        return is(t < 12 ? BEQZ_N : BNEZ_N, pc + 4 + ((t & 3) << 4 | r));
    case 0xD: // ST3
        if (r == 0)
            return is(MOV_N);
        if (r == 0xF && t == 0)
            return is(RET);
        if (r == 0xF && t == 2)
            return is(BREAK);
        if (r == 0xF && t == 3)
            return is(NOP);
        return {}; // ILL.N and the rest
    default:
        return {}; // LSCI, MAC16 and the reserved op0 values
    }
}

} // namespace

// Fetches by aligned words, as the instruction bus does; only a 3-byte
// instruction in the last byte or two of a word needs the next word (a
// 2-byte one only in the last byte).
const Lx106::Decoded& Lx106::fetch(uint32_t pc) {
    // Either bus read may throw a BusFault. The cache line is written after both, so a failed
    // fetch leaves the cache as it was.
    const uint32_t word = pc & ~3u;
    const uint32_t w0 = bus_.fetch(word, 4);
    const unsigned sh = (pc & 3) * 8;
    uint32_t insn, end = word + 4;
    // The low four bits alone decide the length: 8 and above means 2 bytes, including values that
    // decode() then rejects.
    const bool narrow = ((w0 >> sh) & 15) >= 8;
    if (narrow) {
        // At the last byte of a word, the low half comes from the top of w0 and the high half from
        // the first byte of the next word.
        insn = sh < 24 ? (w0 >> sh) & 0xFFFF : (w0 >> 24) | (bus_.fetch(end, 4) & 0xFF) << 8;
        end += sh < 24 ? 0 : 4;
    } else {
        // The second form is reached with sh 16 or 24 only, so 32 - sh is 16 or 8 and never an
        // undefined shift by 32. The mask cuts the surplus bytes of the second word.
        insn = sh < 16 ? (w0 >> sh) & 0xFFFFFF : ((w0 >> sh) | bus_.fetch(end, 4) << (32 - sh)) & 0xFFFFFF;
        end += sh < 16 ? 0 : 4;
    }
    const Decoding how = decode(pc, insn);
    // The mask needs DECODED_LINES to be a power of two. Addresses 8192 bytes apart share a line
    // and evict each other, hence the full pc stored in it.
    Decoded& d = decoded_[pc & (DECODED_LINES - 1)];
    d.pc = pc;
    d.generation = generation_;
    d.code = insn | static_cast<uint32_t>(how.op) << 24 | (narrow ? 1u << 31 : 0);
    d.imm = how.imm;
    // One span covers all code fetched since the last invalidation. Data lying between two pieces
    // of code falls inside it too; a store there costs a needless refetch but never leaves stale
    // code.
    codeLow_ = std::min(codeLow_, word);
    codeHigh_ = std::max(codeHigh_, end);
    return d;
}

// The bus goes first, so a faulting store leaves the cache alone. The test is for overlap, not
// containment: with code from 0x1000, a 4-byte store at 0xFFE ends at 0x1002 and counts.
inline void Lx106::store(uint32_t addr, uint32_t value, unsigned size) {
    bus_.store(addr, value, size);
    if (addr < codeHigh_ && addr + size > codeLow_)
        invalidateFetches(); // code that stores over itself
}

// Restores everything the frame holds, so the handler's register changes, a2 included, are lost.
// Without a frame it returns false, and run() treats the address like any other.
inline bool Lx106::leaveFinishedInterrupt() {
    if (pc_ != INTERRUPT_RETURN || frames_.empty())
        return false;
    const Frame& f = frames_.back();
    a_ = f.a;
    pc_ = f.pc;
    ps_ = f.ps;
    sar_ = f.sar;
    frames_.pop_back();
    return true;
}

// Runs until the budget is used up or something stops it. A hook call costs one from the budget.
// An instruction that faults, is illegal or breaks is not counted, and the pc stays on it, so
// running again without moving the pc meets it once more.
RunResult Lx106::run(uint64_t budget) {
    RunResult result;
    invalidateFetches();
    uint64_t n = 0;
    Stop stop = Stop::None;
    uint32_t insn = 0;
    // Lets one unsigned comparison check both ends of the trap range. With a range of 0x4000 to
    // 0x4100, a pc of 0x3FFC gives 0xFFFFFFFC, which is not below 0x100. An empty range gives 0
    // and never matches.
    const uint32_t trapSpan = trapEnd_ > trapStart_ ? trapEnd_ - trapStart_ : 0;
    // Stays valid when a hook or a restored frame assigns a_, since a std::array is copied in
    // place.
    uint32_t* const a = a_.data();
    // The pc lives here while the loop runs; pc_ is brought up to date
    // around everything that may look at it.
    uint32_t pc = pc_;
    try {
        while (n < budget) {
            // Leaving a handler takes nothing from the budget. If the restored pc is again
            // INTERRUPT_RETURN, the next round leaves the next frame.
            if (pc == INTERRUPT_RETURN) {
                pc_ = pc;
                if (leaveFinishedInterrupt()) {
                    pc = pc_;
                    continue;
                }
            }
            if (pc - trapStart_ < trapSpan) {
                pc_ = pc;
                // The hook has to move pc_, for instance with returnFromCall(); otherwise the same
                // trap is taken again on the next round. An unanswered trap is thrown as a fetch
                // fault, so it ends the run by the catch below.
                if (!hooks_ || !hooks_->romCall(*this))
                    throw BusFault(BusFault::Kind::Fetch, pc, 4, "no ROM function at " + hex(pc));
                ++n;
                // The hook may have changed code memory, and it may have changed pc_, which is
                // read back next.
                invalidateFetches();
                pc = pc_;
                if (stopRequested_) {
                    stopRequested_ = false;
                    stop = Stop::Stopped;
                    break;
                }
                continue;
            }

            const Decoded* d = &decoded_[pc & (DECODED_LINES - 1)];
            // Both checks are needed: the pc tells apart addresses sharing the line, the
            // generation rejects lines from before an invalidation.
            if (d->pc != pc || d->generation != generation_)
                d = &fetch(pc);
            // Copied out because a store or a hook further down may invalidate the line while its
            // instruction is still being carried out.
            const uint32_t code = d->code, imm = d->imm;
            insn = code & 0xFFFFFF;
            // Bit 31 marks a 2-byte instruction, so this adds 2 or 3.
            uint32_t next = pc + 3 - (code >> 31);
            const unsigned t = (insn >> 4) & 15, s = (insn >> 8) & 15, r = (insn >> 12) & 15;

            switch ((code >> 24) & 0x7F) {
            case RET:
                next = a[0];
                break;
            case JX:
                next = a[s];
                break;
            case CALLX0:
                // Read before a0 is overwritten, since s may itself be 0.
                next = a[s];
                a[0] = pc + 3;
                break;
            case NOP:
                break;
            case RFE:
                // Only EXCM is cleared; the interrupt level stays as it is.
                ps_ &= ~PS_EXCM;
                next = epc_[0];
                break;
            case RFI:
                // imm is the level: 2 takes eps_[0] and epc_[1]. EPS is stored unmasked, so the
                // bits PS may not hold are removed here.
                ps_ = eps_[imm - 2] & PS_WRITABLE;
                next = epc_[imm - 1];
                break;
            case BREAK:
                stop = Stop::Break;
                goto stopped;
            case SYSCALL:
                stop = Stop::Break;
                goto stopped; // nobody takes it
            case SIMCALL:
                // The hook sees the pc past the call and may change it. If it refuses, the code at
                // stopped sets pc_ back to the SIMCALL itself.
                pc_ = next;
                if (!hooks_ || !hooks_->simcall(*this)) {
                    stop = Stop::Break;
                    goto stopped;
                }
                ++n;
                invalidateFetches();
                pc = pc_;
                if (stopRequested_) {
                    stopRequested_ = false;
                    stop = Stop::Stopped;
                    goto stopped;
                }
                continue;
            case RSIL: {
                const uint32_t old = ps_;
                ps_ = (ps_ & ~PS_INTLEVEL) | imm;
                a[t] = old;
                break;
            }
            case WAITI: // the chip idles until an interrupt
                ps_ = (ps_ & ~PS_INTLEVEL) | imm;
                // The jump to stopped skips the end of the loop, so the pc and the count are
                // advanced here; the next run goes on after the WAITI.
                pc = next;
                ++n;
                stop = Stop::Stopped;
                goto stopped;
            case AND:
                a[r] = a[s] & a[t];
                break;
            case OR:
                a[r] = a[s] | a[t];
                break;
            case XOR:
                a[r] = a[s] ^ a[t];
                break;
            case SSR:
                sar_ = a[s] & 31;
                break;
            case SSL:
                // Pairs with SLL, which shifts left by 32 - SAR: an amount of 4 sets SAR to 28,
                // and an amount of 0 sets 32, which leaves the value whole.
                sar_ = 32 - (a[s] & 31);
                break;
            case SSA8L:
                // Turns a byte address into the shift that lines up two loaded words with SRC: an
                // address ending in 1 gives 8 here and 24 in the SSA8B form.
                sar_ = (a[s] & 3) * 8;
                break;
            case SSA8B:
                sar_ = 32 - (a[s] & 3) * 8;
                break;
            case SSAI:
                sar_ = imm;
                break;
            case NEG:
                a[r] = 0 - a[t];
                break;
            case ABS:
                // Negating as unsigned avoids signed overflow; 0x80000000 comes out unchanged.
                a[r] = static_cast<int32_t>(a[t]) < 0 ? 0 - a[t] : a[t];
                break;
            case ADD:
                a[r] = a[s] + a[t];
                break;
            case ADDX2:
                a[r] = (a[s] << 1) + a[t];
                break;
            case ADDX4:
                a[r] = (a[s] << 2) + a[t];
                break;
            case ADDX8:
                a[r] = (a[s] << 3) + a[t];
                break;
            case SUB:
                a[r] = a[s] - a[t];
                break;
            case SUBX2:
                a[r] = (a[s] << 1) - a[t];
                break;
            case SUBX4:
                a[r] = (a[s] << 2) - a[t];
                break;
            case SUBX8:
                a[r] = (a[s] << 3) - a[t];
                break;
            case SLLI:
                // Widened to 64 bits because the amount can be 32, which must give 0 and is
                // undefined for a 32-bit shift.
                a[r] = static_cast<uint32_t>(static_cast<uint64_t>(a[s]) << imm);
                break;
            case SRAI:
                a[r] = static_cast<uint32_t>(static_cast<int32_t>(a[t]) >> imm);
                break;
            case SRLI:
                a[r] = a[t] >> imm;
                break;
            case XSR: {
                uint32_t old = 0;
                // The old value is read before the write, and a[t] changes only when both succeed,
                // so a refused exchange alters nothing. INTERRUPT is excluded by name because
                // reading and writing it would each succeed.
                if (!readSr(imm, old, n) || imm == INTERRUPT || !writeSr(imm, a[t], n)) {
                    stop = Stop::Illegal;
                    goto stopped;
                }
                a[t] = old;
                break;
            }
            case SRC:
                // Takes 32 bits out of the pair a[s]:a[t]. SAR 8 gives the low byte of a[s] above
                // the top three bytes of a[t]; SAR 32 gives a[s] itself.
                a[r] = static_cast<uint32_t>((static_cast<uint64_t>(a[s]) << 32 | a[t]) >> sar_);
                break;
            case SRL:
                // In 64 bits a SAR of 32 to 63 is a defined shift and gives 0.
                a[r] = static_cast<uint32_t>(static_cast<uint64_t>(a[t]) >> sar_);
                break;
            case SLL: // left by 32 - SAR; a SAR past 32 (only WSR makes one) leaves nothing, as QEMU has it
                // Without the test a SAR of 40 would give a[s] >> 8 instead of 0.
                a[r] = sar_ > 32 ? 0 : static_cast<uint32_t>((static_cast<uint64_t>(a[s]) << 32) >> sar_);
                break;
            case SRA:
                // Sign-extended to 64 bits first, so a SAR of 32 or more fills the result with the
                // sign.
                a[r] = static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(a[t])) >> sar_);
                break;
            case MUL16U:
                a[r] = (a[s] & 0xFFFF) * (a[t] & 0xFFFF);
                break;
            case MUL16S:
                a[r] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(a[s])) *
                                             static_cast<int16_t>(a[t]));
                break;
            case MULL:
                a[r] = a[s] * a[t];
                break;
            case RSR: {
                uint32_t v = 0;
                if (!readSr(imm, v, n)) {
                    stop = Stop::Illegal;
                    goto stopped;
                }
                a[t] = v;
                break;
            }
            case WSR:
                if (!writeSr(imm, a[t], n)) {
                    stop = Stop::Illegal;
                    goto stopped;
                }
                break;
            case MOVEQZ:
                if (a[t] == 0)
                    a[r] = a[s];
                break;
            case MOVNEZ:
                if (a[t] != 0)
                    a[r] = a[s];
                break;
            case MOVLTZ:
                if (static_cast<int32_t>(a[t]) < 0)
                    a[r] = a[s];
                break;
            case MOVGEZ:
                if (static_cast<int32_t>(a[t]) >= 0)
                    a[r] = a[s];
                break;
            case EXTUI:
                a[r] = (a[t] >> (imm & 31)) & (imm >> 16);
                break;
            case L32R:
                // Only the literal's address is cached; its value is loaded from the bus on each
                // execution, so a changed literal is seen.
                a[t] = bus_.load(imm, 4);
                break;
            case L8UI:
                a[t] = bus_.load(a[s] + imm, 1);
                break;
            case L16UI:
                a[t] = bus_.load(a[s] + imm, 2);
                break;
            case L16SI:
                a[t] = static_cast<uint32_t>(signExtend(bus_.load(a[s] + imm, 2), 16));
                break;
            case L32I:
                a[t] = bus_.load(a[s] + imm, 4);
                break;
            case S8I:
                // Program stores must use store() and not the bus directly, or code that
                // overwrites itself would keep running from the cache.
                store(a[s] + imm, a[t] & 0xFF, 1);
                break;
            case S16I:
                store(a[s] + imm, a[t] & 0xFFFF, 2);
                break;
            case S32I:
                store(a[s] + imm, a[t], 4);
                break;
            case MOVI:
                a[t] = imm;
                break;
            case ADDI:
                a[t] = a[s] + imm;
                break;
            case ADDMI:
                a[t] = a[s] + imm;
                break;
            case CALL0:
                a[0] = pc + 3;
                next = imm;
                break;
            case J:
                next = imm;
                break;
            case BEQZ:
                if (a[s] == 0)
                    next = imm;
                break;
            case BNEZ:
                if (a[s] != 0)
                    next = imm;
                break;
            case BLTZ:
                if (static_cast<int32_t>(a[s]) < 0)
                    next = imm;
                break;
            case BGEZ:
                if (static_cast<int32_t>(a[s]) >= 0)
                    next = imm;
                break;
            case BEQI:
                // In the immediate branches r is an index into the constant table, not a register:
                // r = 9 compares with 10.
                if (static_cast<int32_t>(a[s]) == B4CONST[r])
                    next = imm;
                break;
            case BNEI:
                if (static_cast<int32_t>(a[s]) != B4CONST[r])
                    next = imm;
                break;
            case BLTI:
                if (static_cast<int32_t>(a[s]) < B4CONST[r])
                    next = imm;
                break;
            case BGEI:
                if (static_cast<int32_t>(a[s]) >= B4CONST[r])
                    next = imm;
                break;
            case BLTUI:
                if (a[s] < B4CONSTU[r])
                    next = imm;
                break;
            case BGEUI:
                if (a[s] >= B4CONSTU[r])
                    next = imm;
                break;
            case BNONE:
                if ((a[s] & a[t]) == 0)
                    next = imm;
                break;
            case BEQ:
                if (a[s] == a[t])
                    next = imm;
                break;
            case BLT:
                if (static_cast<int32_t>(a[s]) < static_cast<int32_t>(a[t]))
                    next = imm;
                break;
            case BLTU:
                if (a[s] < a[t])
                    next = imm;
                break;
            case BALL:
                // True when every bit of a[t] is also set in a[s]: 0b1110 against 0b0110 branches.
                // A zero a[t] always branches, here as in BNONE.
                if ((~a[s] & a[t]) == 0)
                    next = imm;
                break;
            case BBC:
                // Only the low five bits of a[t] count, so bit number 33 tests bit 1.
                if (!((a[s] >> (a[t] & 31)) & 1))
                    next = imm;
                break;
            case BBCI:
                // t is part of the bit number here, not a register: r = 7, t = 3 tests bit 19.
                if (!((a[s] >> ((r & 1) << 4 | t)) & 1))
                    next = imm;
                break;
            case BANY:
                if ((a[s] & a[t]) != 0)
                    next = imm;
                break;
            case BNE:
                if (a[s] != a[t])
                    next = imm;
                break;
            case BGE:
                if (static_cast<int32_t>(a[s]) >= static_cast<int32_t>(a[t]))
                    next = imm;
                break;
            case BGEU:
                if (a[s] >= a[t])
                    next = imm;
                break;
            case BNALL:
                if ((~a[s] & a[t]) != 0)
                    next = imm;
                break;
            case BBS:
                if ((a[s] >> (a[t] & 31)) & 1)
                    next = imm;
                break;
            case BBSI:
                if ((a[s] >> ((r & 1) << 4 | t)) & 1)
                    next = imm;
                break;
            case L32I_N:
                a[t] = bus_.load(a[s] + imm, 4);
                break;
            case S32I_N:
                store(a[s] + imm, a[t], 4);
                break;
            case ADD_N:
                a[r] = a[s] + a[t];
                break;
            case ADDI_N:
                a[r] = a[s] + imm;
                break;
            case MOVI_N:
                // The destination is s, because t carries the operation and part of the immediate.
                a[s] = imm;
                break;
            case BEQZ_N:
                if (a[s] == 0)
                    next = imm;
                break;
            case BNEZ_N:
                if (a[s] != 0)
                    next = imm;
                break;
            case MOV_N:
                a[t] = a[s];
                break;
            default:
                // ILLEGAL_OP has no case of its own and ends up here.
                stop = Stop::Illegal;
                goto stopped;
            }
            // Reached only by instructions that completed, which is why after a fault pc still
            // names the faulting one and n leaves it out.
            pc = next;
            ++n;
            if (stopRequested_) { // the bus asked, e.g. on a peripheral register's access
                stopRequested_ = false;
                stop = Stop::Stopped;
                break;
            }
        }
    } catch (const BusFault& f) {
        // No frame is left on this path; the state stays at the fault for the caller to inspect.
        pc_ = pc;
        result.why = RunResult::Why::Fault;
        // a fetch fault names the instruction, or the word after it that it runs into
        result.faultAddr = f.kind == BusFault::Kind::Fetch && f.addr < pc ? pc : f.addr;
        result.detail = f.what();
        executed_ += n;
        result.executed = n;
        result.pc = pc;
        return result;
    }

stopped:
    // Also undoes the advanced pc_ of a refused SIMCALL.
    pc_ = pc;
    switch (stop) {
    case Stop::None:
        result.why = RunResult::Why::Budget;
        break;
    case Stop::Stopped:
        result.why = RunResult::Why::Stopped;
        break;
    case Stop::Illegal:
        result.why = RunResult::Why::Illegal;
        // Holds the instruction's bits here, not an address.
        result.faultAddr = insn;
        result.detail = "illegal instruction " + hex(insn) + " at " + hex(pc_);
        break;
    case Stop::Break:
        result.why = RunResult::Why::Break;
        // The instruction's bits let the caller tell a BREAK from a SYSCALL or a refused SIMCALL,
        // which all end as Break.
        result.faultAddr = insn;
        break;
    }
    // a handler that has just returned is left now, not at the next run
    leaveFinishedInterrupt();
    executed_ += n;
    result.executed = n;
    // Read after the frame may have been left, so it can name the interrupted program's pc rather
    // than INTERRUPT_RETURN.
    result.pc = pc_;
    return result;
}

} // namespace vchip::cpu
