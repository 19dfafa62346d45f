#pragma once
// The ESP8266's processor: an Xtensa LX106 as its compiler targets it. The
// call0 ABI over 16 address registers (no register windows), the code
// density (.N) instructions, MUL32 and MUL16; no zero-overhead loops, no
// divider, no floating point, no MAC16, little endian only, LITBASE off.
//
// The core takes no exceptions and no interrupts by itself: a bus fault, an
// illegal instruction or a break ends run() with the reason, and the chip
// model decides when an interrupt handler runs (callFromInterrupt).
#include <array>
#include <cstdint>
#include <vector>

#include "Cpu.h"

namespace vchip::cpu {

class Lx106 : public Cpu {
public:
    // Special register numbers as RSR/WSR/XSR carry them.
    enum SpecialRegister : unsigned {
        SAR = 3,
        LITBASE = 5,
        EPC1 = 177,
        EPC2 = 178,
        EPC3 = 179,
        DEPC = 192,
        EPS2 = 194,
        EPS3 = 195,
        EXCSAVE1 = 209,
        EXCSAVE2 = 210,
        EXCSAVE3 = 211,
        INTERRUPT = 226, // read: pending; written as INTSET
        INTCLEAR = 227,
        INTENABLE = 228,
        PS = 230,
        VECBASE = 231,
        EXCCAUSE = 232,
        CCOUNT = 234,
        PRID = 235,
        EXCVADDR = 238,
        CCOMPARE0 = 240,
    };
    // PS fields.
    static constexpr uint32_t PS_INTLEVEL = 0xF;
    static constexpr uint32_t PS_EXCM = 1u << 4;
    static constexpr uint32_t PS_UM = 1u << 5;
    // INTLEVEL, EXCM, UM, OWB and CALLINC. RING stays 0 as QEMU keeps it
    // (no MMU, so no rings), and so does WOE, which QEMU takes: without
    // register windows nothing may depend on it.
    static constexpr uint32_t PS_WRITABLE = 0x00030F3F;
    // The one interrupt a program raises and drops itself (INTSET,
    // INTCLEAR); the others are the chip model's lines.
    static constexpr uint32_t SOFTWARE_INTERRUPT = 1u << 7;

    // Where callFromInterrupt's handler returns to: a0 holds it while the
    // handler runs, and reaching it restores the interrupted state. The top
    // of the address space holds nothing on any chip built on this core, so
    // no real return address is ever this one.
    static constexpr uint32_t INTERRUPT_RETURN = 0xFFFFFFF0;

    // `hooks` may be null: no ROM functions, no simulator calls.
    Lx106(Bus& bus, Hooks* hooks);

    // PS after reset() is 0: interrupts taken (INTLEVEL 0, EXCM clear), so
    // a loaded program that unmasks its own interrupts gets them. A chip
    // model whose ROM leaves another PS sets it with setSpecialRegister.
    void reset(uint32_t entry, uint32_t sp) override;
    uint32_t pc() const override { return pc_; }
    void setPc(uint32_t pc) override { pc_ = pc; }

    // Instructions fetched during one run() are kept in a small cache and
    // dropped after every hook call, at the start of each run() and when the
    // core itself stores over them; a chip model that changes code
    // memory from elsewhere does it between runs or in a hook.
    //
    // requestStop() also works from the Bus: the run ends after the
    // instruction whose access asked for it, with the pc past it.
    RunResult run(uint64_t budget) override;

    uint32_t arg(int i) const override { return a_[2 + i]; }
    void setResult(uint32_t value) override { a_[2] = value; }
    void returnFromCall() override { pc_ = a_[0]; }
    uint32_t stackPointer() const override { return a_[1]; }

    bool interruptsEnabled() const override { return (ps_ & PS_INTLEVEL) == 0 && !(ps_ & PS_EXCM); }
    // The ROM's lock raises INTLEVEL to 3 (an RSIL 3), above the level-1
    // peripheral interrupts and up to the NMI's level; the unlock drops it to 0.
    void setInterruptsEnabled(bool on) override { ps_ = (ps_ & ~PS_INTLEVEL) | (on ? 0 : 3); }

    void callFromInterrupt(uint32_t function, uint32_t argument) override;
    bool inInterrupt() const override { return !frames_.empty(); }

    // The address registers a0..a15, for hooks.
    uint32_t reg(int i) const { return a_[i & 15]; }
    void setReg(int i, uint32_t value) { a_[i & 15] = value; }
    // A special register as RSR reads it; setting one acts as WSR does,
    // except INTERRUPT, which takes all the pending bits as they are (the
    // chip model raises and drops its interrupt lines there). Unknown
    // numbers read 0 and are not written. Nothing here raises the CCOMPARE0
    // timer's interrupt: a chip model that wants it compares CCOUNT.
    uint32_t specialRegister(unsigned sr) const;
    void setSpecialRegister(unsigned sr, uint32_t value);
    // Instructions run since reset (hook calls count one each).
    uint64_t executed() const { return executed_; }

private:
    struct Frame {
        std::array<uint32_t, 16> a;
        uint32_t pc, ps, sar;
    };
    // One step's outcome when it does not just go on.
    enum class Stop { None, Stopped, Illegal, Break };

    bool readSr(unsigned sr, uint32_t& value, uint64_t ran) const;
    bool writeSr(unsigned sr, uint32_t value, uint64_t ran);
    struct Decoded;
    const Decoded& fetch(uint32_t pc);
    void store(uint32_t addr, uint32_t value, unsigned size);
    void invalidateFetches();
    // At INTERRUPT_RETURN with a frame saved: restores it.
    bool leaveFinishedInterrupt();

    Bus& bus_;
    Hooks* hooks_;
    std::array<uint32_t, 16> a_{};
    uint32_t pc_ = 0;
    uint32_t sar_ = 0; // 6 bits: 0..32 (and up to 63 by WSR)
    uint32_t ps_ = 0;
    uint32_t epc_[3]{}, eps_[2]{}, excsave_[3]{}, depc_ = 0;
    uint32_t interrupt_ = 0, intenable_ = 0, vecbase_ = 0, exccause_ = 0, excvaddr_ = 0, ccompare0_ = 0;
    uint32_t ccountOffset_ = 0; // CCOUNT = executed + offset
    uint64_t executed_ = 0;
    std::vector<Frame> frames_;

    // Direct-mapped cache of fetched instructions by their address, valid
    // while its generation is the current one; [codeLow_, codeHigh_) holds
    // the words they came from, so that a store there drops them all.
    struct Decoded {
        uint32_t pc = 0;
        uint32_t generation = 0;
        uint32_t code = 0; // the instruction, its operation above bit 24, bit 31 for 2 bytes long
        uint32_t imm = 0;  // its operand, worked out once
    };
    static constexpr unsigned DECODED_LINES = 8192;
    std::vector<Decoded> decoded_;
    uint32_t codeLow_ = ~0u, codeHigh_ = 0;
    uint32_t generation_ = 1;
};

} // namespace vchip::cpu
