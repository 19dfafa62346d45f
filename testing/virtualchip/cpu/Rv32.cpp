/*
 * Interprets RV32IMC machine code one instruction at a time against a bus, with ROM calls handed
 * to host hooks. The run loop looks up the pc in a table of decoded instructions; on a miss it
 * fetches halfwords, widens a compressed one to its 32-bit form, decodes it into an operation and
 * immediate, and then dispatches on that. The table, its generation number and the span of decoded
 * addresses must stay in step with memory, so stores, ROM calls, fence.i and the start of a run
 * all invalidate entries. During a run the pc and the instruction count live in locals, and the
 * members are brought up to date for ROM calls and when the run ends.
 */
#include "Rv32.h"

#include <algorithm>
#include <cstdio>

namespace vchip::cpu {

namespace {

constexpr uint32_t bit(uint32_t w, unsigned n) {
    return (w >> n) & 1u;
}
// The field must be narrower than 32 bits, since a full-width one would shift 1u by 32, which is
// undefined.
constexpr uint32_t bits(uint32_t w, unsigned hi, unsigned lo) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1u);
}
// The low `n` bits of v, sign-extended.
constexpr uint32_t sext(uint32_t v, unsigned n) {
    const uint32_t m = 1u << (n - 1);
    v &= (m << 1) - 1u;
    // Flipping the sign bit and subtracting it again copies it upwards: for n = 6 and v = 0x3F, m
    // is 0x20, the xor gives 0x1F and the subtraction 0xFFFFFFFF, that is -1.
    return (v ^ m) - m;
}

// The 32-bit instruction formats, for the expansion of compressed ones.
constexpr uint32_t encR(uint32_t f7, uint32_t rs2, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op) {
    // Register and function fields are joined without masking, so a value too wide for its field
    // would corrupt the neighbouring one.
    return f7 << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
constexpr uint32_t encI(uint32_t imm, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op) {
    return (imm & 0xFFFu) << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
constexpr uint32_t encS(uint32_t imm, uint32_t rs2, uint32_t rs1, uint32_t f3, uint32_t op) {
    return bits(imm, 11, 5) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | bits(imm, 4, 0) << 7 | op;
}
// The immediate is a byte offset; its bit 0 has no place in the format and is dropped. The bits
// are scattered the way decode() gathers them for opcode 0x63, so the two must change together.
constexpr uint32_t encB(uint32_t imm, uint32_t rs2, uint32_t rs1, uint32_t f3) {
    return bit(imm, 12) << 31 | bits(imm, 10, 5) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 |
           bits(imm, 4, 1) << 8 | bit(imm, 11) << 7 | 0x63u;
}
constexpr uint32_t encJ(uint32_t imm, uint32_t rd) {
    return bit(imm, 20) << 31 | bits(imm, 10, 1) << 21 | bit(imm, 11) << 20 | bits(imm, 19, 12) << 12 |
           rd << 7 | 0x6Fu;
}

constexpr uint32_t EBREAK = 0x00100073u;

std::string hex(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

} // namespace

uint32_t expandCompressed(uint32_t c) {
    c &= 0xFFFFu;
    // The three-bit register fields reach just x8 to x15, hence the 8 added to both.
    const uint32_t rdp = bits(c, 4, 2) + 8;  // rd' / rs2'
    const uint32_t rs1p = bits(c, 9, 7) + 8; // rs1' / rd'
    const uint32_t rd = bits(c, 11, 7);
    const uint32_t rs2 = bits(c, 6, 2);
    const uint32_t imm6 = sext(bit(c, 12) << 5 | bits(c, 6, 2), 6);
    // The key is the quadrant (the low two bits) times 8 plus the top three bits: c.lwsp, in
    // quadrant 2 with function 2, is case 0x12. Quadrant 3 marks a 32-bit instruction and ends in
    // the default.
    switch (bits(c, 1, 0) << 3 | bits(c, 15, 13)) {
    case 0x0: { // c.addi4spn
        const uint32_t imm = bits(c, 12, 11) << 4 | bits(c, 10, 7) << 6 | bit(c, 6) << 2 | bit(c, 5) << 3;
        // A zero immediate is reserved, and this test also turns the all-zero halfword into an
        // illegal instruction.
        return imm == 0 ? 0 : encI(imm, 2, 0, rdp, 0x13);
    }
    case 0x2: // c.lw
        return encI(bits(c, 12, 10) << 3 | bit(c, 6) << 2 | bit(c, 5) << 6, rs1p, 2, rdp, 0x03);
    case 0x6: // c.sw
        return encS(bits(c, 12, 10) << 3 | bit(c, 6) << 2 | bit(c, 5) << 6, rdp, rs1p, 2, 0x23);

    case 0x8: // c.addi (c.nop when rd is x0)
        return encI(imm6, rd, 0, rd, 0x13);
    case 0x9:   // c.jal
    case 0xD: { // c.j
        // The offset bits are scattered over the halfword; each term moves one group to its place
        // in a 12-bit signed byte offset with bit 0 clear.
        const uint32_t imm = bit(c, 12) << 11 | bit(c, 11) << 4 | bits(c, 10, 9) << 8 | bit(c, 8) << 10 |
                             bit(c, 7) << 6 | bit(c, 6) << 7 | bits(c, 5, 3) << 1 | bit(c, 2) << 5;
        // Function 1 is c.jal and links to x1; function 5 is c.j and links to x0, which discards
        // the return address.
        return encJ(sext(imm, 12), bits(c, 15, 13) == 1 ? 1 : 0);
    }
    case 0xA: // c.li
        return encI(imm6, 0, 0, rd, 0x13);
    case 0xB:
        if (rd == 2) { // c.addi16sp
            const uint32_t imm = sext(
                bit(c, 12) << 9 | bit(c, 6) << 4 | bit(c, 5) << 6 | bits(c, 4, 3) << 7 | bit(c, 2) << 5, 10);
            return imm == 0 ? 0 : encI(imm, 2, 0, 2, 0x13);
        } else { // c.lui
            // The six bits land in bits 17 to 12 and are sign-extended from there: a field of all
            // ones gives 0x3F000, which becomes 0xFFFFF000.
            const uint32_t imm = sext(bit(c, 12) << 17 | bits(c, 6, 2) << 12, 18);
            return imm == 0 ? 0 : (imm & 0xFFFFF000u) | rd << 7 | 0x37u;
        }
    case 0xC:
        switch (bits(c, 11, 10)) {
        case 0: // c.srli; shift amounts of 32 and more are RV64's
            return bit(c, 12) ? 0 : encI(rs2, rs1p, 5, rs1p, 0x13);
        case 1: // c.srai
            // The 0x400 in the immediate ends up as bit 30 of the instruction, which makes the
            // upper seven bits 0x20; decode() tells srai from srli by that.
            return bit(c, 12) ? 0 : encI(0x400u | rs2, rs1p, 5, rs1p, 0x13);
        case 2: // c.andi
            return encI(imm6, rs1p, 7, rs1p, 0x13);
        default: {
            if (bit(c, 12)) // c.subw, c.addw and reserved
                return 0;
            static constexpr uint32_t f3[4] = {0, 4, 6, 7}; // sub xor or and
            return encR(bits(c, 6, 5) == 0 ? 0x20 : 0, rdp, rs1p, f3[bits(c, 6, 5)], rs1p, 0x33);
        }
        }
    case 0xE:   // c.beqz
    case 0xF: { // c.bnez
        const uint32_t imm =
            bit(c, 12) << 8 | bits(c, 11, 10) << 3 | bits(c, 6, 5) << 6 | bits(c, 4, 3) << 1 | bit(c, 2) << 5;
        // Both compare with x0. Bit 13 is 0 for c.beqz and 1 for c.bnez, which is just the
        // function code of beq and bne.
        return encB(sext(imm, 9), 0, rs1p, bit(c, 13));
    }

    case 0x10: // c.slli
        return bit(c, 12) ? 0 : encI(rs2, rd, 1, rd, 0x13);
    case 0x12: // c.lwsp
        return rd == 0 ? 0 : encI(bit(c, 12) << 5 | bits(c, 6, 4) << 2 | bits(c, 3, 2) << 6, 2, 2, rd, 0x03);
    case 0x14:
        if (!bit(c, 12)) {
            if (rs2 == 0) // c.jr
                return rd == 0 ? 0 : encI(0, rd, 0, 0, 0x67);
            // The move is an add of x0 and rs2. It has to come after the rs2 == 0 test, because
            // that encoding is a jump.
            return encR(0, rs2, 0, 0, rd, 0x33); // c.mv
        }
        if (rs2 != 0) // c.add
            return encR(0, rs2, rd, 0, rd, 0x33);
        // With bit 12 set and rs2 zero, rd decides: x0 makes it the breakpoint, any other register
        // a call through it that links to x1.
        return rd == 0 ? EBREAK : encI(0, rd, 0, 1, 0x67); // c.ebreak, c.jalr
    case 0x16:                                             // c.swsp
        return encS(bits(c, 12, 9) << 2 | bits(c, 8, 7) << 6, rs2, 2, 2, 0x23);
    default: // the float loads and stores, and the reserved slot in quadrant 0
        return 0;
    }
}

// Every entry starts with NO_TAG, whose upper half is a generation dropCode() never leaves in
// place, so an untouched entry cannot match a pc.
Rv32::Rv32(Bus& bus, Hooks* hooks)
    : bus_(bus), hooks_(hooks),
      decoded_(std::size_t(1) << DECODED_BITS, Decoded{NO_TAG, 0, 0, 0, 0, 0, 0, 0}) {}

// Raising the generation makes every kept tag stale at once, without walking the 16384 entries.
// The entries' other fields stay readable, so run() can go on using the current one after a bus
// access or fence.i has dropped the code.
void Rv32::dropCode() {
    if (++generation_ == uint32_t(NO_TAG >> 32)) { // wrapped: old tags could match again
        for (Decoded& d : decoded_)
            d.tag = NO_TAG;
        generation_ = 0;
    }
    // An empty span: the minimum and maximum taken in run() then start from the first instruction
    // decoded.
    codeLow_ = ~0u;
    codeHigh_ = 0;
}

void Rv32::forgetCode(uint32_t addr, unsigned size) {
    // the instructions that start in the stored bytes or two before them
    for (uint32_t a = (addr - 2) & ~1u; a != ((addr + size + 1) & ~1u); a += 2) {
        Decoded& d = decoded_[(a >> 1) & ((1u << DECODED_BITS) - 1)];
        // Comparing the pc half alone is enough, as dropping an entry of an older generation does
        // no harm. The lower half of NO_TAG is odd and a is even, so an empty entry does not
        // match.
        if (uint32_t(d.tag) == a)
            d.tag = NO_TAG;
    }
}

// Leaves memory alone; the caller puts the program there. Saved interrupt frames are discarded, so
// a reset inside a handler does not return to the interrupted code.
void Rv32::reset(uint32_t entry, uint32_t sp) {
    for (uint32_t& r : x_)
        r = 0;
    x_[2] = sp;
    pc_ = entry;
    mstatus_ = mie_ = mip_ = mtvec_ = mepc_ = mcause_ = mtval_ = mscratch_ = 0;
    retired_ = cycleBias_ = instretBias_ = 0;
    frames_.clear();
    stopRequested_ = false;
    dropCode();
}

void Rv32::setInterruptsEnabled(bool on) {
    mstatus_ = on ? mstatus_ | MSTATUS_MIE : mstatus_ & ~MSTATUS_MIE;
}

// Call it between runs or from a ROM call: at other times run() holds the pc in a local, so the
// pc_ saved here would be stale and the new one overwritten. Calls nest, the last frame being
// restored first. The stack pointer is kept, so the handler runs on the interrupted code's stack.
void Rv32::callFromInterrupt(uint32_t function, uint32_t argument) {
    Frame f;
    for (int i = 0; i < 32; ++i)
        f.x[i] = x_[i];
    f.pc = pc_;
    f.mstatus = mstatus_;
    frames_.push_back(f);
    mstatus_ = (mstatus_ & ~(MSTATUS_MIE | MSTATUS_MPIE)) | ((mstatus_ & MSTATUS_MIE) ? MSTATUS_MPIE : 0);
    x_[10] = argument;
    // The handler's final return jumps to this address, where run() recognises it and restores the
    // frame.
    x_[1] = INTERRUPT_RETURN;
    pc_ = function;
}

bool Rv32::csr(uint32_t number, uint32_t& value) const {
    return readCsr(number, retired_, value);
}

bool Rv32::setCsr(uint32_t number, uint32_t value) {
    switch (number) {
    case MHARTID:
    case MVENDORID:
    case MARCHID:
    case MIMPID:
    case MISA:
        return true; // fixed
    case CYCLE:
        number = MCYCLE;
        break;
    case CYCLEH:
        number = MCYCLEH;
        break;
    case INSTRET:
        number = MINSTRET;
        break;
    case INSTRETH:
        number = MINSTRETH;
        break;
    default:
        break;
    }
    // Outside a run no instruction is retiring: what is set is what is read.
    return writeCsr(number, value, retired_ - 1);
}

bool Rv32::readCsr(uint32_t number, uint64_t retired, uint32_t& value) const {
    switch (number) {
    case MSTATUS:
        value = mstatus_ | 3u << 11; // MPP: machine mode is the only one
        return true;
    case MISA:
        // The 1 in the top two bits stands for 32-bit registers, and each extension sets the bit
        // of its letter: the value is 0x40001104.
        value = 1u << 30 | 1u << ('I' - 'A') | 1u << ('M' - 'A') | 1u << ('C' - 'A');
        return true;
    case MIE:
        value = mie_;
        return true;
    case MTVEC:
        value = mtvec_;
        return true;
    case MSCRATCH:
        value = mscratch_;
        return true;
    case MEPC:
        value = mepc_;
        return true;
    case MCAUSE:
        value = mcause_;
        return true;
    case MTVAL:
        value = mtval_;
        return true;
    case MIP:
        value = mip_;
        return true;
    case MCYCLE:
    case CYCLE:
        // The sum is taken modulo 2^64, so a bias that stands for a negative offset works too.
        value = static_cast<uint32_t>(retired + cycleBias_);
        return true;
    case MCYCLEH:
    case CYCLEH:
        value = static_cast<uint32_t>((retired + cycleBias_) >> 32);
        return true;
    case MINSTRET:
    case INSTRET:
        value = static_cast<uint32_t>(retired + instretBias_);
        return true;
    case MINSTRETH:
    case INSTRETH:
        value = static_cast<uint32_t>((retired + instretBias_) >> 32);
        return true;
    case MVENDORID:
    case MARCHID:
    case MIMPID:
    case MHARTID:
        value = 0;
        return true;
    default:
        return false;
    }
}

// Returns false for a number that cannot be written, which run() turns into an illegal
// instruction.
bool Rv32::writeCsr(uint32_t number, uint32_t value, uint64_t retired) {
    // The counters: the instruction writing one retires too, and the next
    // one reads what was written.
    const uint64_t next = retired + 1;
    // Replaces the lower half of the counter and keeps the upper. With 10 retired and no bias,
    // writing 5 gives next = 11 and a bias of 5 - 11, wrapped; the following instruction reads 11
    // plus that, which is 5.
    auto setLow = [&](uint64_t& bias) {
        const uint64_t now = next + bias;
        bias = ((now & 0xFFFFFFFF00000000ull) | value) - next;
    };
    auto setHigh = [&](uint64_t& bias) {
        const uint64_t now = next + bias;
        bias = ((now & 0xFFFFFFFFull) | uint64_t(value) << 32) - next;
    };
    switch (number) {
    case MSTATUS:
        // Just the two interrupt bits are kept; readCsr() adds the fixed privilege bits, and other
        // bits written are dropped.
        mstatus_ = value & (MSTATUS_MIE | MSTATUS_MPIE);
        return true;
    case MISA: // WARL: the set of extensions is fixed
        return true;
    case MIE:
        // Stored for the program to read back. The core does not act on mie or mip: nothing in
        // run() tests them.
        mie_ = value;
        return true;
    case MTVEC:
        mtvec_ = value;
        return true;
    case MSCRATCH:
        mscratch_ = value;
        return true;
    case MEPC:
        // Instructions start on even addresses, so bit 0 is cleared here and mret can use the
        // value as it is.
        mepc_ = value & ~1u;
        return true;
    case MCAUSE:
        mcause_ = value;
        return true;
    case MTVAL:
        mtval_ = value;
        return true;
    case MIP:
        mip_ = value;
        return true;
    case MCYCLE:
        setLow(cycleBias_);
        return true;
    case MCYCLEH:
        setHigh(cycleBias_);
        return true;
    case MINSTRET:
        setLow(instretBias_);
        return true;
    case MINSTRETH:
        setHigh(instretBias_);
        return true;
    default: // unknown or read-only
        return false;
    }
}

namespace {

// What the decoder makes of a 32-bit instruction, for one flat dispatch.
enum Op : uint8_t {
    LUI,
    AUIPC,
    JAL,
    JALR,
    BEQ,
    BNE,
    BLT,
    BGE,
    BLTU,
    BGEU,
    LB,
    LH,
    LW,
    LBU,
    LHU,
    SB,
    SH,
    SW,
    ADDI,
    SLTI,
    SLTIU,
    XORI,
    ORI,
    ANDI,
    SLLI,
    SRLI,
    SRAI,
    ADD,
    SUB,
    SLL,
    SLT,
    SLTU,
    XOR,
    SRL,
    SRA,
    OR,
    AND,
    MUL,
    MULH,
    MULHSU,
    MULHU,
    DIV,
    DIVU,
    REM,
    REMU,
    FENCE,
    FENCE_I,
    WFI,
    MRET,
    ECALL,
    EBREAK_OP,
    CSRRW,
    CSRRS,
    CSRRC,
    CSRRWI,
    CSRRSI,
    CSRRCI,
    ILLEGAL,
};

// The immediate is what the operation adds or compares with: the offset
// of a jump, branch, load or store, the upper bits of lui / auipc, the
// shift amount, or the CSR number; for the CSR immediate forms rs1 holds
// the 5-bit value.
uint8_t decode(uint32_t w, uint32_t& imm) {
    const uint32_t f3 = bits(w, 14, 12), f7 = bits(w, 31, 25);
    const uint32_t immI = sext(w >> 20, 12);
    switch (w & 0x7F) {
    case 0x37:
        imm = w & 0xFFFFF000u;
        return LUI;
    case 0x17:
        imm = w & 0xFFFFF000u;
        return AUIPC;
    case 0x6F:
        imm = sext(bit(w, 31) << 20 | bits(w, 19, 12) << 12 | bit(w, 20) << 11 | bits(w, 30, 21) << 1, 21);
        return JAL;
    case 0x67:
        imm = immI;
        return f3 == 0 ? JALR : ILLEGAL;
    case 0x63: {
        // Indexed by the three function bits; the unassigned codes 2 and 3 are illegal.
        static constexpr uint8_t ops[8] = {BEQ, BNE, ILLEGAL, ILLEGAL, BLT, BGE, BLTU, BGEU};
        imm = sext(bit(w, 31) << 12 | bit(w, 7) << 11 | bits(w, 30, 25) << 5 | bits(w, 11, 8) << 1, 13);
        return ops[f3];
    }
    case 0x03: {
        static constexpr uint8_t ops[8] = {LB, LH, LW, ILLEGAL, LBU, LHU, ILLEGAL, ILLEGAL};
        imm = immI;
        return ops[f3];
    }
    case 0x23: {
        static constexpr uint8_t ops[8] = {SB, SH, SW, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL};
        imm = sext(f7 << 5 | bits(w, 11, 7), 12);
        return ops[f3];
    }
    case 0x13: {
        static constexpr uint8_t ops[8] = {ADDI, SLLI, SLTI, SLTIU, XORI, SRLI, ORI, ANDI};
        imm = immI;
        // For shifts the immediate field is split into a five-bit amount and seven function bits.
        // Those must be zero, or 0x20 for srai; without the check an invalid shift would run as a
        // valid one.
        if (f3 == 1 || f3 == 5) {
            imm = bits(w, 24, 20);
            if (f3 == 5 && f7 == 0x20)
                return SRAI;
            if (f7 != 0)
                return ILLEGAL;
        }
        return ops[f3];
    }
    case 0x33: {
        static constexpr uint8_t base[8] = {ADD, SLL, SLT, SLTU, XOR, SRL, OR, AND};
        static constexpr uint8_t m[8] = {MUL, MULH, MULHSU, MULHU, DIV, DIVU, REM, REMU};
        if (f7 == 0)
            return base[f3];
        if (f7 == 1)
            return m[f3];
        if (f7 == 0x20 && f3 == 0)
            return SUB;
        if (f7 == 0x20 && f3 == 5)
            return SRA;
        return ILLEGAL;
    }
    case 0x0F:
        return f3 == 0 ? FENCE : f3 == 1 ? FENCE_I : ILLEGAL;
    case 0x73: {
        static constexpr uint8_t ops[8] = {ILLEGAL, CSRRW, CSRRS, CSRRC, ILLEGAL, CSRRWI, CSRRSI, CSRRCI};
        if (f3 == 0) {
            // The whole word is compared, so a nonzero register field in one of these makes it
            // illegal.
            switch (w) {
            case 0x00000073u:
                return ECALL;
            case EBREAK:
                return EBREAK_OP;
            case 0x30200073u:
                return MRET;
            case 0x10500073u: // the chip model decides when anything is pending
                return WFI;
            default:
                return ILLEGAL;
            }
        }
        // The CSR number is taken without sign extension, or 0xC00 would not match its case. Bits
        // 11 and 10 both set mark a read-only CSR: reading cycle by csrrs with x0 passes the test
        // below, while csrrw to it is illegal.
        imm = w >> 20;
        // A write to a read-only CSR (csrrw always writes; csrrs/c only
        // with a source other than x0 / 0).
        if (bits(imm, 11, 10) == 3 && ((f3 & 3) == 1 || bits(w, 19, 15) != 0))
            return ILLEGAL;
        return ops[f3];
    }
    default:
        return ILLEGAL;
    }
}

} // namespace

// Each way out goes through finish(), which writes back the local pc and count. A budget of 0
// executes nothing and ends with Budget.
RunResult Rv32::run(uint64_t budget) {
    RunResult r;
    uint64_t n = 0;
    uint32_t pc = pc_;
    uint32_t* const x = x_;
    Decoded* d = nullptr;
    dropCode(); // memory may have changed since the last run
    auto finish = [&](RunResult::Why why) {
        pc_ = pc;
        retired_ += n;
        r.executed = n;
        r.why = why;
        r.pc = pc;
        return r;
    };
    try {
        while (n < budget) {
            // Only what is fetched and decoded is kept, and the ROM and the
            // interrupt return never are: a kept pc is neither.
            const uint64_t tag = uint64_t(generation_) << 32 | pc;
            // The slot is the halfword address modulo 16384, so addresses 0x8000 apart share one;
            // the tag tells which of them it holds.
            d = &decoded_[(pc >> 1) & ((1u << DECODED_BITS) - 1)];
            if (__builtin_expect(d->tag != tag, 0)) {
                // Only a pending frame gives this address its meaning. Restoring takes no budget,
                // as n is not raised. The frame is popped last because f refers into the vector.
                if (pc == INTERRUPT_RETURN && !frames_.empty()) {
                    const Frame& f = frames_.back();
                    for (int i = 0; i < 32; ++i)
                        x[i] = f.x[i];
                    pc = f.pc;
                    mstatus_ = f.mstatus;
                    frames_.pop_back();
                    continue;
                }
                if (inTrapRange(pc)) {
                    // The hook sees the pc and count as they are now. The count is taken back
                    // afterwards because finish() adds n for the whole run.
                    pc_ = pc;
                    retired_ += n;
                    const bool done = hooks_ && hooks_->romCall(*this);
                    retired_ -= n;
                    dropCode(); // the ROM function may have written code
                    if (!done) {
                        r.faultAddr = pc;
                        r.detail = "nothing to run in the ROM at " + hex(pc);
                        return finish(RunResult::Why::Fault);
                    }
                    // The hook decides where to go on, for instance with returnFromCall(), so the
                    // local pc is reloaded.
                    pc = pc_;
                    ++n;
                    if (stopRequested_) {
                        stopRequested_ = false;
                        return finish(RunResult::Why::Stopped);
                    }
                    continue;
                }
                // Fetching by halves lets a compressed instruction sit in the last two bytes of
                // mapped memory. The entry is not touched until both halves have arrived, so a
                // fetch fault leaves its old content whole.
                uint32_t word = bus_.fetch(pc, 2) & 0xFFFFu, w;
                if ((word & 3) == 3) {
                    word |= (bus_.fetch(pc + 2, 2) & 0xFFFFu) << 16;
                    w = word;
                    d->len = 4;
                } else {
                    w = expandCompressed(word);
                    d->len = 2;
                }
                d->raw = word;
                d->imm = 0;
                // expandCompressed() gives 0 for a halfword that is no instruction; a 32-bit word
                // has its low two bits set and so is never 0 here.
                d->op = w ? decode(w, d->imm) : uint8_t(ILLEGAL);
                d->rd = static_cast<uint8_t>(bits(w, 11, 7));
                d->rs1 = static_cast<uint8_t>(bits(w, 19, 15));
                d->rs2 = static_cast<uint8_t>(bits(w, 24, 20));
                d->tag = tag;
                // Widens the span that stores are checked against; an instruction outside it could
                // be overwritten and still run from its old decoding.
                codeLow_ = std::min(codeLow_, pc);
                codeHigh_ = std::max(codeHigh_, pc + d->len);
            }

            const uint32_t rd = d->rd, imm = d->imm;
            // Both sources are copied before anything is written, so an instruction whose
            // destination is also a source, such as jalr ra, ra, works. Formats without a second
            // source read a register for nothing, which is harmless.
            const uint32_t a = x[d->rs1], b = x[d->rs2];
            // The address after this instruction, 2 or 4 bytes on; jumps store it as the return
            // address before replacing it.
            uint32_t npc = pc + d->len;
            switch (d->op) {
            case LUI:
                x[rd] = imm;
                break;
            case AUIPC:
                x[rd] = pc + imm;
                break;
            case JAL:
                x[rd] = npc;
                npc = pc + imm;
                break;
            case JALR:
                x[rd] = npc;
                npc = (a + imm) & ~1u;
                break;
            case BEQ:
                if (a == b)
                    npc = pc + imm;
                break;
            case BNE:
                if (a != b)
                    npc = pc + imm;
                break;
            case BLT:
                if (static_cast<int32_t>(a) < static_cast<int32_t>(b))
                    npc = pc + imm;
                break;
            case BGE:
                if (static_cast<int32_t>(a) >= static_cast<int32_t>(b))
                    npc = pc + imm;
                break;
            case BLTU:
                if (a < b)
                    npc = pc + imm;
                break;
            case BGEU:
                if (a >= b)
                    npc = pc + imm;
                break;
            case LB:
                // If the bus throws, the assignment does not happen, so a faulting load leaves rd
                // unchanged.
                x[rd] = sext(bus_.load(a + imm, 1), 8);
                goto memory;
            case LH:
                x[rd] = sext(bus_.load(a + imm, 2), 16);
                goto memory;
            case LW:
                x[rd] = bus_.load(a + imm, 4);
                goto memory;
            case LBU:
                x[rd] = bus_.load(a + imm, 1) & 0xFFu;
                goto memory;
            case LHU:
                x[rd] = bus_.load(a + imm, 2) & 0xFFFFu;
                goto memory;
            case SB:
                bus_.store(a + imm, b & 0xFFu, 1);
                goto stored;
            case SH:
                bus_.store(a + imm, b & 0xFFFFu, 2);
                goto stored;
            case SW:
                bus_.store(a + imm, b, 4);
                goto stored;
            case ADDI:
                x[rd] = a + imm;
                break;
            case SLTI:
                x[rd] = static_cast<int32_t>(a) < static_cast<int32_t>(imm);
                break;
            case SLTIU:
                // The immediate is sign-extended first and then compared unsigned: with -1 the
                // result is 1 for every a but 0xFFFFFFFF.
                x[rd] = a < imm;
                break;
            case XORI:
                x[rd] = a ^ imm;
                break;
            case ORI:
                x[rd] = a | imm;
                break;
            case ANDI:
                x[rd] = a & imm;
                break;
            case SLLI:
                x[rd] = a << imm;
                break;
            case SRLI:
                x[rd] = a >> imm;
                break;
            case SRAI:
                x[rd] = static_cast<uint32_t>(static_cast<int32_t>(a) >> imm);
                break;
            case ADD:
                x[rd] = a + b;
                break;
            case SUB:
                x[rd] = a - b;
                break;
            case SLL:
                // The hardware uses the low five bits of the amount, and in C++ a shift by 32 or
                // more would be undefined.
                x[rd] = a << (b & 31);
                break;
            case SLT:
                x[rd] = static_cast<int32_t>(a) < static_cast<int32_t>(b);
                break;
            case SLTU:
                x[rd] = a < b;
                break;
            case XOR:
                x[rd] = a ^ b;
                break;
            case SRL:
                x[rd] = a >> (b & 31);
                break;
            case SRA:
                x[rd] = static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
                break;
            case OR:
                x[rd] = a | b;
                break;
            case AND:
                x[rd] = a & b;
                break;
            case MUL:
                // The low 32 bits of the product are the same for signed and unsigned operands, so
                // one operation serves both.
                x[rd] = a * b;
                break;
            case MULH:
                x[rd] = static_cast<uint32_t>(
                    (int64_t(static_cast<int32_t>(a)) * int64_t(static_cast<int32_t>(b))) >> 32);
                break;
            case MULHSU:
                // b is widened without its sign. The largest magnitude, 2^31 times 2^32 - 1, still
                // fits in a signed 64-bit value.
                x[rd] = static_cast<uint32_t>((int64_t(static_cast<int32_t>(a)) * int64_t(b)) >> 32);
                break;
            case MULHU:
                x[rd] = static_cast<uint32_t>((uint64_t(a) * uint64_t(b)) >> 32);
                break;
            case DIV: // by zero gives -1, the one overflow gives the dividend
                // Both special cases must be caught before the division: in C++ a zero divisor and
                // 0x80000000 / -1 are undefined and can kill the host process.
                if (b == 0)
                    x[rd] = 0xFFFFFFFFu;
                else if (a == 0x80000000u && b == 0xFFFFFFFFu)
                    x[rd] = a;
                else
                    x[rd] = static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b));
                break;
            case DIVU:
                x[rd] = b == 0 ? 0xFFFFFFFFu : a / b;
                break;
            case REM: // by zero gives the dividend, the overflow 0
                if (b == 0)
                    x[rd] = a;
                else if (a == 0x80000000u && b == 0xFFFFFFFFu)
                    x[rd] = 0;
                else
                    x[rd] = static_cast<uint32_t>(static_cast<int32_t>(a) % static_cast<int32_t>(b));
                break;
            case REMU:
                x[rd] = b == 0 ? a : a % b;
                break;
            case FENCE: // one hart, no caches
            case WFI:
                break;
            case FENCE_I:
                dropCode();
                break;
            case MRET:
                // MIE takes back MPIE, and MPIE is set. Frames saved by callFromInterrupt() are
                // not touched; those are left by returning to INTERRUPT_RETURN.
                mstatus_ = (mstatus_ & MSTATUS_MPIE ? mstatus_ | MSTATUS_MIE : mstatus_ & ~MSTATUS_MIE) |
                           MSTATUS_MPIE;
                npc = mepc_;
                break;
            case ECALL:
            case EBREAK_OP:
                // The pc stays on this instruction, so a caller that wants to go on must move it
                // past the instruction first, or the next run stops here again.
                r.faultAddr = d->raw;
                r.detail = std::string(d->op == ECALL ? "ecall" : "ebreak") + " at " + hex(pc);
                return finish(RunResult::Why::Break);
            case CSRRW:
            case CSRRS:
            case CSRRC:
            case CSRRWI:
            case CSRRSI:
            case CSRRCI: {
                const unsigned op = d->op;
                const uint32_t operand = op >= CSRRWI ? d->rs1 : a;
                const bool swap = op == CSRRW || op == CSRRWI;
                uint32_t old = 0;
                // csrrw reads only for a destination; csrrs/c write only
                // with a source other than x0 / 0.
                if ((!swap || rd != 0) && !readCsr(imm, retired_ + n, old))
                    goto illegal;
                // Skipping the write for a zero source is what lets csrrs read a CSR that
                // writeCsr() would refuse.
                if (swap || d->rs1 != 0) {
                    const uint32_t v = swap                          ? operand
                                       : op == CSRRS || op == CSRRSI ? old | operand
                                                                     : old & ~operand;
                    if (!writeCsr(imm, v, retired_ + n))
                        goto illegal;
                }
                // rd is set after the write has succeeded, so an illegal CSR access changes no
                // register.
                x[rd] = old;
                break;
            }
            default:
                goto illegal;
            }
            // Operations write x[rd] without testing for x0; clearing it here keeps it zero for
            // the next instruction.
            x[0] = 0;
            pc = npc;
            ++n;
            continue;

        // Stores go through the overlap check and then fall into the part shared with loads.
        stored:
            // One unsigned comparison for both ends of the span. With code from 0x1000 to 0x1010
            // it holds for addresses 0xFFD to 0x100F, the 3 allowing for a word that starts before
            // the span. For narrower stores it may hold without an overlap, which costs just a
            // needless forgetCode().
            if (__builtin_expect(a + imm + 3 - codeLow_ < codeHigh_ - codeLow_ + 3, 0))
                forgetCode(a + imm, d->op == SB ? 1 : d->op == SH ? 2 : 4);
        memory:
            x[0] = 0;
            pc = npc;
            ++n;
            // The instruction is complete by now, with pc and count advanced, so the next run
            // resumes after it.
            if (__builtin_expect(stopRequested_, 0)) {
                stopRequested_ = false;
                return finish(RunResult::Why::Stopped);
            }
        }
    } catch (const BusFault& f) {
        // The pc was not advanced, so it still names the instruction that faulted, while faultAddr
        // is the address the bus refused.
        r.faultAddr = f.addr;
        r.detail = std::string(f.what()) + " at pc " + hex(pc);
        return finish(RunResult::Why::Fault);
    }
    return finish(RunResult::Why::Budget);

illegal:
    // The word as fetched, so a compressed instruction is reported with its own 16 bits and not
    // its expansion.
    r.faultAddr = d->raw;
    r.detail = "illegal instruction " + hex(d->raw) + " at " + hex(pc);
    return finish(RunResult::Why::Illegal);
}

} // namespace vchip::cpu
