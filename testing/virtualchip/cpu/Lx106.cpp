#include "Lx106.h"

#include <algorithm>
#include <cstdio>

namespace vchip::cpu {

namespace {

// The branch-immediate tables: a 4-bit field picks the constant.
constexpr int32_t B4CONST[16] = {-1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr uint32_t B4CONSTU[16] = {32768, 65536, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256};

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

Lx106::Lx106(Bus& bus, Hooks* hooks) : bus_(bus), hooks_(hooks), decoded_(DECODED_LINES) {}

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
    stopRequested_ = false;
    invalidateFetches();
}

void Lx106::callFromInterrupt(uint32_t function, uint32_t argument) {
    frames_.push_back(Frame{a_, pc_, ps_, sar_});
    a_[2] = argument;
    a_[0] = INTERRUPT_RETURN;
    // as the level-1 dispatcher runs its handlers: in exception mode, at level 1
    ps_ = (ps_ & ~(PS_INTLEVEL | PS_EXCM)) | PS_EXCM | 1;
    pc_ = function;
}

bool Lx106::readSr(unsigned sr, uint32_t& v, uint64_t ran) const {
    switch (sr) {
    case SAR:
        v = sar_;
        break;
    case LITBASE:
        v = 0;
        break;
    case EPC1:
    case EPC2:
    case EPC3:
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

bool Lx106::writeSr(unsigned sr, uint32_t v, uint64_t ran) {
    switch (sr) {
    case SAR:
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
    uint32_t v = 0;
    readSr(sr, v, 0);
    return v;
}

void Lx106::setSpecialRegister(unsigned sr, uint32_t value) {
    if (sr == INTERRUPT)
        interrupt_ = value;
    else
        writeSr(sr, value, 0);
}

void Lx106::invalidateFetches() {
    if (++generation_ == 0) {
        for (Decoded& d : decoded_)
            d.generation = 0;
        generation_ = 1;
    }
    codeLow_ = ~0u;
    codeHigh_ = 0;
}

// Fetches by aligned words, as the instruction bus does; only a 3-byte
// instruction in the last byte or two of a word needs the next word (a
// 2-byte one only in the last byte).
uint32_t Lx106::fetch(uint32_t pc) {
    const uint32_t word = pc & ~3u;
    const uint32_t w0 = bus_.fetch(word, 4);
    const unsigned sh = (pc & 3) * 8;
    uint32_t insn, end = word + 4;
    if (((w0 >> sh) & 15) >= 8) {
        insn = sh < 24 ? (w0 >> sh) & 0xFFFF : (w0 >> 24) | (bus_.fetch(end, 4) & 0xFF) << 8;
        end += sh < 24 ? 0 : 4;
    } else {
        insn = sh < 16 ? (w0 >> sh) & 0xFFFFFF : ((w0 >> sh) | bus_.fetch(end, 4) << (32 - sh)) & 0xFFFFFF;
        end += sh < 16 ? 0 : 4;
    }
    Decoded& d = decoded_[pc & (DECODED_LINES - 1)];
    d.pc = pc;
    d.generation = generation_;
    d.insn = insn;
    codeLow_ = std::min(codeLow_, word);
    codeHigh_ = std::max(codeHigh_, end);
    return insn;
}

inline void Lx106::store(uint32_t addr, uint32_t value, unsigned size) {
    bus_.store(addr, value, size);
    if (addr < codeHigh_ && addr + size > codeLow_)
        invalidateFetches(); // code that stores over itself
}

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

RunResult Lx106::run(uint64_t budget) {
    RunResult result;
    invalidateFetches();
    uint64_t n = 0;
    Stop stop = Stop::None;
    uint32_t insn = 0;
    const uint32_t trapSpan = trapEnd_ > trapStart_ ? trapEnd_ - trapStart_ : 0;
    uint32_t* const a = a_.data();
    try {
        while (n < budget) {
            if (leaveFinishedInterrupt())
                continue;
            const uint32_t pc = pc_;
            if (pc - trapStart_ < trapSpan) {
                if (!hooks_ || !hooks_->romCall(*this))
                    throw BusFault(BusFault::Kind::Fetch, pc, 4, "no ROM function at " + hex(pc));
                ++n;
                invalidateFetches();
                if (stopRequested_) {
                    stopRequested_ = false;
                    stop = Stop::Stopped;
                    break;
                }
                continue;
            }

            const Decoded& d = decoded_[pc & (DECODED_LINES - 1)];
            insn = d.pc == pc && d.generation == generation_ ? d.insn : fetch(pc);
            uint32_t next = pc + ((insn & 15) >= 8 ? 2 : 3);
            const unsigned op0 = insn & 15;
            const unsigned t = (insn >> 4) & 15, s = (insn >> 8) & 15, r = (insn >> 12) & 15;
            const unsigned op1 = (insn >> 16) & 15, op2 = (insn >> 20) & 15;
            const uint32_t imm8 = insn >> 16;

#define ILLEGAL                                                                                              \
    do {                                                                                                     \
        stop = Stop::Illegal;                                                                                \
        goto stopped;                                                                                        \
    } while (0)

            switch (op0) {
            case 0x0: // QRST
                switch (op1) {
                case 0x0: // RST0
                    switch (op2) {
                    case 0x0: // ST0
                        switch (r) {
                        case 0x0: { // SNM0
                            const unsigned m = t >> 2, nn = t & 3;
                            if (m == 2 && nn == 0) { // RET
                                next = a[0];
                            } else if (m == 2 && nn == 2) { // JX
                                next = a[s];
                            } else if (m == 3 && nn == 0) { // CALLX0
                                next = a[s];
                                a[0] = pc + 3;
                            } else {
                                ILLEGAL; // ILL, and the windowed RETW, CALLXn
                            }
                            break;
                        }
                        case 0x2: // SYNC: ISYNC RSYNC ESYNC DSYNC EXCW MEMW EXTW NOP
                            if (s != 0 || !(t <= 3 || t == 8 || t == 0xC || t == 0xD || t == 0xF))
                                ILLEGAL;
                            break;
                        case 0x3:                   // RFEI
                            if (t == 0 && s == 0) { // RFE
                                ps_ &= ~PS_EXCM;
                                next = epc_[0];
                            } else if (t == 1 && (s == 2 || s == 3)) { // RFI 2, 3
                                ps_ = eps_[s - 2] & PS_WRITABLE;
                                next = epc_[s - 1];
                            } else {
                                ILLEGAL;
                            }
                            break;
                        case 0x4: // BREAK
                            stop = Stop::Break;
                            goto stopped;
                        case 0x5:
                            if (t == 0 && s == 1) { // SIMCALL
                                pc_ = next;
                                if (!hooks_ || !hooks_->simcall(*this)) {
                                    pc_ = pc;
                                    stop = Stop::Break;
                                    goto stopped;
                                }
                                ++n;
                                invalidateFetches();
                                if (stopRequested_) {
                                    stopRequested_ = false;
                                    stop = Stop::Stopped;
                                    goto stopped;
                                }
                                continue;
                            }
                            stop = Stop::Break; // SYSCALL: nobody takes it
                            goto stopped;
                        case 0x6: { // RSIL
                            const uint32_t old = ps_;
                            ps_ = (ps_ & ~PS_INTLEVEL) | s;
                            a[t] = old;
                            break;
                        }
                        case 0x7: // WAITI: the chip idles until an interrupt
                            ps_ = (ps_ & ~PS_INTLEVEL) | s;
                            pc_ = next;
                            ++n;
                            stop = Stop::Stopped;
                            goto stopped;
                        default:
                            ILLEGAL;
                        }
                        break;
                    case 0x1:
                        a[r] = a[s] & a[t];
                        break;
                    case 0x2:
                        a[r] = a[s] | a[t];
                        break;
                    case 0x3:
                        a[r] = a[s] ^ a[t];
                        break;
                    case 0x4: // ST1
                        switch (r) {
                        case 0x0:
                            sar_ = a[s] & 31;
                            break; // SSR
                        case 0x1:
                            sar_ = 32 - (a[s] & 31);
                            break; // SSL
                        case 0x2:
                            sar_ = (a[s] & 3) * 8;
                            break; // SSA8L
                        case 0x3:
                            sar_ = 32 - (a[s] & 3) * 8;
                            break; // SSA8B
                        case 0x4:
                            sar_ = s | (t & 1) << 4;
                            break; // SSAI
                        default:
                            ILLEGAL;
                        }
                        break;
                    case 0x6: // RT0
                        if (s == 0)
                            a[r] = 0 - a[t]; // NEG
                        else if (s == 1)
                            a[r] = static_cast<int32_t>(a[t]) < 0 ? 0 - a[t] : a[t]; // ABS
                        else
                            ILLEGAL;
                        break;
                    case 0x8:
                        a[r] = a[s] + a[t];
                        break;
                    case 0x9:
                        a[r] = (a[s] << 1) + a[t];
                        break;
                    case 0xA:
                        a[r] = (a[s] << 2) + a[t];
                        break;
                    case 0xB:
                        a[r] = (a[s] << 3) + a[t];
                        break;
                    case 0xC:
                        a[r] = a[s] - a[t];
                        break;
                    case 0xD:
                        a[r] = (a[s] << 1) - a[t];
                        break;
                    case 0xE:
                        a[r] = (a[s] << 2) - a[t];
                        break;
                    case 0xF:
                        a[r] = (a[s] << 3) - a[t];
                        break;
                    default:
                        ILLEGAL;
                    }
                    break;
                case 0x1: // RST1
                    switch (op2) {
                    case 0x0:
                    case 0x1: // SLLI: the field holds 32 minus the amount
                        a[r] =
                            static_cast<uint32_t>(static_cast<uint64_t>(a[s]) << (32 - ((op2 & 1) << 4 | t)));
                        break;
                    case 0x2:
                    case 0x3: // SRAI
                        a[r] = static_cast<uint32_t>(static_cast<int32_t>(a[t]) >> ((op2 & 1) << 4 | s));
                        break;
                    case 0x4:
                        a[r] = a[t] >> s;
                        break;  // SRLI
                    case 0x6: { // XSR
                        const unsigned sr = r << 4 | s;
                        uint32_t old = 0;
                        if (!readSr(sr, old, n) || sr == INTERRUPT || !writeSr(sr, a[t], n))
                            ILLEGAL;
                        a[t] = old;
                        break;
                    }
                    case 0x8: // SRC
                        a[r] = static_cast<uint32_t>((static_cast<uint64_t>(a[s]) << 32 | a[t]) >> sar_);
                        break;
                    case 0x9:
                        a[r] = static_cast<uint32_t>(static_cast<uint64_t>(a[t]) >> sar_);
                        break; // SRL
                    case 0xA:  // SLL: left by 32 - SAR; a SAR past 32 (only WSR makes one) leaves nothing, as
                               // QEMU has it
                        a[r] = sar_ > 32 ? 0
                                         : static_cast<uint32_t>((static_cast<uint64_t>(a[s]) << 32) >> sar_);
                        break;
                    case 0xB: // SRA
                        a[r] =
                            static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(a[t])) >> sar_);
                        break;
                    case 0xC:
                        a[r] = (a[s] & 0xFFFF) * (a[t] & 0xFFFF);
                        break; // MUL16U
                    case 0xD:  // MUL16S
                        a[r] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(a[s])) *
                                                     static_cast<int16_t>(a[t]));
                        break;
                    default:
                        ILLEGAL;
                    }
                    break;
                case 0x2: // RST2: of the multiplies and divides only MULL
                    if (op2 != 0x8)
                        ILLEGAL;
                    a[r] = a[s] * a[t];
                    break;
                case 0x3: // RST3
                    switch (op2) {
                    case 0x0: { // RSR
                        uint32_t v = 0;
                        if (!readSr(r << 4 | s, v, n))
                            ILLEGAL;
                        a[t] = v;
                        break;
                    }
                    case 0x1: // WSR
                        if (!writeSr(r << 4 | s, a[t], n))
                            ILLEGAL;
                        break;
                    case 0x8:
                        if (a[t] == 0)
                            a[r] = a[s];
                        break; // MOVEQZ
                    case 0x9:
                        if (a[t] != 0)
                            a[r] = a[s];
                        break; // MOVNEZ
                    case 0xA:
                        if (static_cast<int32_t>(a[t]) < 0)
                            a[r] = a[s];
                        break; // MOVLTZ
                    case 0xB:
                        if (static_cast<int32_t>(a[t]) >= 0)
                            a[r] = a[s];
                        break; // MOVGEZ
                    default:
                        ILLEGAL;
                    }
                    break;
                case 0x4:
                case 0x5: // EXTUI
                    a[r] = (a[t] >> ((op1 & 1) << 4 | s)) & ((2u << op2) - 1);
                    break;
                default:
                    ILLEGAL;
                }
                break;

            case 0x1: // L32R: back from the next word boundary
                a[t] = bus_.load(((pc + 3) & ~3u) + ((0xFFFF0000u | (insn >> 8)) << 2), 4);
                break;

            case 0x2: // LSAI
                switch (r) {
                case 0x0:
                    a[t] = bus_.load(a[s] + imm8, 1);
                    break;
                case 0x1:
                    a[t] = bus_.load(a[s] + (imm8 << 1), 2);
                    break;
                case 0x2:
                    a[t] = bus_.load(a[s] + (imm8 << 2), 4);
                    break;
                case 0x4:
                    store(a[s] + imm8, a[t] & 0xFF, 1);
                    break;
                case 0x5:
                    store(a[s] + (imm8 << 1), a[t] & 0xFFFF, 2);
                    break;
                case 0x6:
                    store(a[s] + (imm8 << 2), a[t], 4);
                    break;
                case 0x9:
                    a[t] = static_cast<uint32_t>(signExtend(bus_.load(a[s] + (imm8 << 1), 2), 16));
                    break;
                case 0xA:
                    a[t] = static_cast<uint32_t>(signExtend(s << 8 | imm8, 12));
                    break; // MOVI
                case 0xC:
                    a[t] = a[s] + static_cast<uint32_t>(signExtend(imm8, 8));
                    break; // ADDI
                case 0xD:
                    a[t] = a[s] + (static_cast<uint32_t>(signExtend(imm8, 8)) << 8);
                    break; // ADDMI
                default:
                    ILLEGAL;
                }
                break;

            case 0x5: // CALLN: only CALL0 without windows
                if ((t & 3) != 0)
                    ILLEGAL;
                a[0] = pc + 3;
                next = (pc & ~3u) + 4 + (static_cast<uint32_t>(signExtend(insn >> 6, 18)) << 2);
                break;

            case 0x6: { // SI
                const unsigned m = t >> 2;
                const uint32_t target8 = pc + 4 + static_cast<uint32_t>(signExtend(imm8, 8));
                const int32_t v = static_cast<int32_t>(a[s]);
                switch (t & 3) {
                case 0: // J
                    next = pc + 4 + static_cast<uint32_t>(signExtend(insn >> 6, 18));
                    break;
                case 1: { // BZ
                    const bool taken = m == 0 ? v == 0 : m == 1 ? v != 0 : m == 2 ? v < 0 : v >= 0;
                    if (taken)
                        next = pc + 4 + static_cast<uint32_t>(signExtend(insn >> 12, 12));
                    break;
                }
                case 2: { // BI0
                    const int32_t c = B4CONST[r];
                    const bool taken = m == 0 ? v == c : m == 1 ? v != c : m == 2 ? v < c : v >= c;
                    if (taken)
                        next = target8;
                    break;
                }
                default: // BI1: ENTRY, BF/BT and the loops are not in this core
                    if (m == 2) {
                        if (a[s] < B4CONSTU[r])
                            next = target8;
                    } else if (m == 3) {
                        if (a[s] >= B4CONSTU[r])
                            next = target8;
                    } else {
                        ILLEGAL;
                    }
                }
                break;
            }

            case 0x7: { // B
                const uint32_t x = a[s], y = a[t];
                bool taken;
                switch (r) {
                case 0x0:
                    taken = (x & y) == 0;
                    break; // BNONE
                case 0x1:
                    taken = x == y;
                    break;
                case 0x2:
                    taken = static_cast<int32_t>(x) < static_cast<int32_t>(y);
                    break;
                case 0x3:
                    taken = x < y;
                    break;
                case 0x4:
                    taken = (~x & y) == 0;
                    break; // BALL
                case 0x5:
                    taken = !((x >> (y & 31)) & 1);
                    break; // BBC
                case 0x6:
                case 0x7:
                    taken = !((x >> ((r & 1) << 4 | t)) & 1);
                    break; // BBCI
                case 0x8:
                    taken = (x & y) != 0;
                    break; // BANY
                case 0x9:
                    taken = x != y;
                    break;
                case 0xA:
                    taken = static_cast<int32_t>(x) >= static_cast<int32_t>(y);
                    break;
                case 0xB:
                    taken = x >= y;
                    break;
                case 0xC:
                    taken = (~x & y) != 0;
                    break; // BNALL
                case 0xD:
                    taken = (x >> (y & 31)) & 1;
                    break; // BBS
                default:
                    taken = (x >> ((r & 1) << 4 | t)) & 1;
                    break; // BBSI
                }
                if (taken)
                    next = pc + 4 + static_cast<uint32_t>(signExtend(imm8, 8));
                break;
            }

            case 0x8:
                a[t] = bus_.load(a[s] + (r << 2), 4);
                break; // L32I.N
            case 0x9:
                store(a[s] + (r << 2), a[t], 4);
                break; // S32I.N
            case 0xA:
                a[r] = a[s] + a[t];
                break; // ADD.N
            case 0xB:
                a[r] = a[s] + (t ? t : 0xFFFFFFFFu);
                break;       // ADDI.N: 0 stands for -1
            case 0xC:        // ST2
                if (t < 8) { // MOVI.N: -32..95
                    const uint32_t v = (t & 7) << 4 | r;
                    a[s] = v >= 96 ? v - 128 : v;
                } else if ((a[s] == 0) == (t < 12)) { // BEQZ.N, BNEZ.N
                    next = pc + 4 + ((t & 3) << 4 | r);
                }
                break;
            case 0xD: // ST3
                if (r == 0) {
                    a[t] = a[s]; // MOV.N
                } else if (r == 0xF && t == 0) {
                    next = a[0]; // RET.N
                } else if (r == 0xF && t == 2) {
                    stop = Stop::Break; // BREAK.N
                    goto stopped;
                } else if (r == 0xF && t == 3) {
                    // NOP.N
                } else {
                    ILLEGAL; // ILL.N and the rest
                }
                break;
            default:
                ILLEGAL; // LSCI, MAC16 and the reserved op0 values
            }
#undef ILLEGAL
            pc_ = next;
            ++n;
        }
    } catch (const BusFault& f) {
        result.why = RunResult::Why::Fault;
        // a fetch fault names the instruction, or the word after it that it runs into
        result.faultAddr = f.kind == BusFault::Kind::Fetch && f.addr < pc_ ? pc_ : f.addr;
        result.detail = f.what();
        executed_ += n;
        result.executed = n;
        result.pc = pc_;
        return result;
    }

stopped:
    switch (stop) {
    case Stop::None:
        result.why = RunResult::Why::Budget;
        break;
    case Stop::Stopped:
        result.why = RunResult::Why::Stopped;
        break;
    case Stop::Illegal:
        result.why = RunResult::Why::Illegal;
        result.faultAddr = insn;
        result.detail = "illegal instruction " + hex(insn) + " at " + hex(pc_);
        break;
    case Stop::Break:
        result.why = RunResult::Why::Break;
        result.faultAddr = insn;
        break;
    }
    // a handler that has just returned is left now, not at the next run
    leaveFinishedInterrupt();
    executed_ += n;
    result.executed = n;
    result.pc = pc_;
    return result;
}

} // namespace vchip::cpu
