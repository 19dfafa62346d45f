#pragma once
// The processor cores the virtual board runs an uploaded program on: the
// instruction set alone. Memory, registers of the peripherals and the mask
// ROM's functions belong to the chip model behind the Bus and the Hooks, so
// one core serves every chip built around it.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vchip::cpu {

// An access the chip's bus does not answer: nothing mapped there, a width
// the memory does not take, or a fetch from memory that holds no code.
struct BusFault : std::runtime_error {
    enum class Kind { Load, Store, Fetch };
    BusFault(Kind kind, uint32_t addr, unsigned size, const std::string& why)
        : std::runtime_error(why), kind(kind), addr(addr), size(size) {}
    Kind kind;
    uint32_t addr;
    unsigned size;
};

class Bus {
public:
    virtual ~Bus() = default;
    // size is 1, 2 or 4; little endian. Throw BusFault for what the chip refuses.
    virtual uint32_t load(uint32_t addr, unsigned size) = 0;
    virtual void store(uint32_t addr, uint32_t value, unsigned size) = 0;
    // An instruction fetch of `size` bytes (1, 2 or 4; the result holds them
    // little endian). Throw BusFault::Kind::Fetch where no code can run.
    virtual uint32_t fetch(uint32_t addr, unsigned size) = 0;
};

class Cpu;

class Hooks {
public:
    virtual ~Hooks() = default;
    // Called before executing at a pc inside [trapStart, trapEnd) (the mask
    // ROM): the chip model runs the ROM function natively, sets the result
    // and returns to the caller (Cpu::returnFromCall) and answers true; false
    // means nothing is there and the core stops with a fetch fault.
    virtual bool romCall(Cpu& cpu) = 0;
    // A simulator call (Xtensa SIMCALL), e.g. a test build's semihosting.
    // The pc is already past the instruction, so a hook that cannot answer
    // yet may set it back onto the call and requestStop() to have it run
    // again next time. false: nobody answers, and the core stops with
    // Why::Break at the call.
    virtual bool simcall(Cpu& cpu) {
        (void)cpu;
        return false;
    }
};

struct RunResult {
    enum class Why {
        Budget,  // the instruction budget is spent
        Stopped, // a hook asked to stop (requestStop)
        Fault,   // a BusFault; faultAddr and fault say which
        Illegal, // an instruction this core does not know, or ILL / unimp
        Break,   // BREAK / EBREAK / ECALL, or an exception the core does not take
    };
    uint64_t executed = 0;
    Why why = Why::Budget;
    uint32_t pc = 0;        // where the core stopped
    uint32_t faultAddr = 0; // Fault: the address; Illegal: the instruction word
    std::string detail;     // for a message
};

class Cpu {
public:
    virtual ~Cpu() = default;

    // Fresh registers, pc at `entry`; the stack pointer is what the entry
    // code sets (left as `sp`).
    virtual void reset(uint32_t entry, uint32_t sp) = 0;
    virtual uint32_t pc() const = 0;
    virtual void setPc(uint32_t pc) = 0;

    // The ROM address range whose fetches go to Hooks::romCall.
    void setTrapRange(uint32_t start, uint32_t end) {
        trapStart_ = start;
        trapEnd_ = end;
    }

    // Runs at most `budget` instructions.
    virtual RunResult run(uint64_t budget) = 0;
    // From a hook: end run() after the current call.
    void requestStop() { stopRequested_ = true; }

    // The calling convention, for the ROM functions' arguments and result
    // (RISC-V: a0..a7, ra; Xtensa call0: a2..a7, a0).
    virtual uint32_t arg(int i) const = 0;
    virtual void setResult(uint32_t value) = 0;
    // Return from the function the pc is at: pc = return address.
    virtual void returnFromCall() = 0;
    virtual uint32_t stackPointer() const = 0;

    // Whether the core takes interrupts now (RISC-V: mstatus.MIE; Xtensa:
    // PS.INTLEVEL 0 and not EXCM).
    virtual bool interruptsEnabled() const = 0;
    // What the ROM's interrupt lock and unlock do to that state.
    virtual void setInterruptsEnabled(bool on) = 0;

    // Calls `function(argument)` in the program as an interrupt dispatcher
    // does: every register is saved, the function runs on the current stack
    // (below the interrupted frame), and when it returns the saved state
    // comes back and the interrupted code goes on. Nested calls are allowed.
    virtual void callFromInterrupt(uint32_t function, uint32_t argument) = 0;
    virtual bool inInterrupt() const = 0;

protected:
    bool inTrapRange(uint32_t pc) const { return pc >= trapStart_ && pc < trapEnd_; }
    uint32_t trapStart_ = 0;
    uint32_t trapEnd_ = 0;
    bool stopRequested_ = false;
};

} // namespace vchip::cpu
