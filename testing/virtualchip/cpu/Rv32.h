#pragma once
// The RV32IMC core with the machine CSRs (Zicsr) of the ESP32-C3 class of
// chips: an interpreter of the uploaded machine code. Only machine mode;
// exceptions are not delivered to mtvec but end the run (the chip model
// takes interrupts itself through callFromInterrupt).
#include "Cpu.h"

#include <vector>

namespace vchip::cpu {

class Rv32 final : public Cpu {
public:
    // The return address callFromInterrupt gives the function it calls. No
    // chip of this family maps anything in the top 64 KiB of the address
    // space, and it is aligned, so a `ret` can jump there but no real code
    // or data is ever there.
    static constexpr uint32_t INTERRUPT_RETURN = 0xFFFFFFF0u;

    // CSR numbers the core knows. There is no clock: mcycle counts as
    // minstret does, one an instruction (each can be written on its own).
    enum Csr : uint32_t {
        MSTATUS = 0x300,
        MISA = 0x301,
        MIE = 0x304,
        MTVEC = 0x305,
        MSCRATCH = 0x340,
        MEPC = 0x341,
        MCAUSE = 0x342,
        MTVAL = 0x343,
        MIP = 0x344,
        MCYCLE = 0xB00,
        MINSTRET = 0xB02,
        MCYCLEH = 0xB80,
        MINSTRETH = 0xB82,
        CYCLE = 0xC00,
        INSTRET = 0xC02,
        CYCLEH = 0xC80,
        INSTRETH = 0xC82,
        MVENDORID = 0xF11,
        MARCHID = 0xF12,
        MIMPID = 0xF13,
        MHARTID = 0xF14,
    };
    static constexpr uint32_t MSTATUS_MIE = 1u << 3;
    static constexpr uint32_t MSTATUS_MPIE = 1u << 7;

    // `hooks` may be null: then a fetch in the trap range is a fetch fault.
    Rv32(Bus& bus, Hooks* hooks);

    void reset(uint32_t entry, uint32_t sp) override;
    uint32_t pc() const override { return pc_; }
    void setPc(uint32_t pc) override { pc_ = pc; }

    // Runs at most `budget` instructions (a ROM call counts as one). Besides
    // after a ROM call, a requestStop() made by the bus during a load or
    // store ends the run after that instruction, so a peripheral register
    // can stop the core at once (e.g. to deliver an interrupt).
    //
    // When the run ends on ECALL / EBREAK, an illegal instruction or a bus
    // fault, pc is that instruction's address and it is not counted as
    // executed; a fault on the fetch of an instruction's upper half gives
    // the address of that half. On ECALL / EBREAK faultAddr holds the
    // instruction word too (0x73, 0x100073, or 0x9002 compressed).
    RunResult run(uint64_t budget) override;

    uint32_t arg(int i) const override { return x_[(10 + i) & 31]; }
    void setResult(uint32_t value) override { x_[10] = value; }
    void returnFromCall() override { pc_ = x_[1]; }
    uint32_t stackPointer() const override { return x_[2]; }

    bool interruptsEnabled() const override { return (mstatus_ & MSTATUS_MIE) != 0; }
    void setInterruptsEnabled(bool on) override;

    // As a trap does: MPIE takes MIE, MIE is cleared, and ra is
    // INTERRUPT_RETURN; the saved state (all registers, pc, mstatus) is kept
    // on the host side, not in guest memory.
    void callFromInterrupt(uint32_t function, uint32_t argument) override;
    bool inInterrupt() const override { return !frames_.empty(); }

    // The registers, for the chip model and tests (x0 reads 0, writes to it
    // are dropped).
    uint32_t reg(unsigned i) const { return x_[i & 31]; }
    void setReg(unsigned i, uint32_t value) {
        if ((i &= 31) != 0)
            x_[i] = value;
    }
    // A CSR as the program sees it; false if the core has no such CSR.
    // setCsr also sets the counters through their read-only user aliases;
    // misa, mhartid and the ID registers stay what they are.
    bool csr(uint32_t number, uint32_t& value) const;
    bool setCsr(uint32_t number, uint32_t value);
    uint64_t instructionsRetired() const { return retired_; }

    // The core keeps the instructions it has decoded. Its own stores drop
    // what they overwrite, and it drops them all at the start of each run,
    // after each ROM call and on fence.i; a bus that changes memory holding
    // code as a side effect of a load or store calls this.
    void codeChanged() { dropCode(); }

private:
    struct Frame {
        uint32_t x[32];
        uint32_t pc;
        uint32_t mstatus;
    };
    // Decoded instructions, direct-mapped by pc: tag is the generation in
    // the upper half and the pc in the lower; raw is the instruction as
    // fetched (16 or 32 bits), op what the decoder made of it.
    struct Decoded {
        uint64_t tag;
        uint32_t imm;
        uint32_t raw;
        uint8_t op, rd, rs1, rs2;
        uint8_t len;
    };
    static constexpr unsigned DECODED_BITS = 14;
    static constexpr uint64_t NO_TAG = ~0ull;
    void forgetCode(uint32_t addr, unsigned size);
    void dropCode();

    // `retired` is the count so far, for the counter CSRs read in a run.
    bool readCsr(uint32_t number, uint64_t retired, uint32_t& value) const;
    bool writeCsr(uint32_t number, uint32_t value, uint64_t retired);

    Bus& bus_;
    Hooks* hooks_;
    uint32_t x_[32] = {};
    uint32_t pc_ = 0;
    uint32_t mstatus_ = 0, mie_ = 0, mip_ = 0, mtvec_ = 0, mepc_ = 0, mcause_ = 0, mtval_ = 0, mscratch_ = 0;
    uint64_t retired_ = 0;
    // What the program wrote to mcycle / minstret, as offsets from retired_.
    uint64_t cycleBias_ = 0, instretBias_ = 0;
    std::vector<Frame> frames_;
    std::vector<Decoded> decoded_;
    uint32_t generation_ = 0;
    // The span of addresses the decoded instructions came from.
    uint32_t codeLow_ = ~0u, codeHigh_ = 0;
};

// The 32-bit instruction a compressed one stands for, or 0 where the 16-bit
// word is no RV32C instruction (reserved, illegal, or of the F/D/RV64 sets).
uint32_t expandCompressed(uint32_t half);

} // namespace vchip::cpu
