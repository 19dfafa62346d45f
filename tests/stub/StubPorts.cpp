#include "StubPorts.h"

#include "support/ChildPipes.h"
#include "testing/virtualchip/cpu/Elf.h"
#include "testing/virtualchip/cpu/Lx106.h"
#include "testing/virtualchip/cpu/Rv32.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern "C" {
#include "stub/core/stub.h"
#include "stub/test/ramflash.h"
}

namespace stubtest {

struct CorePort::Inside {
    std::vector<uint8_t> flash;
    ramflash rf{};
    stub_hal hal{};
    std::unique_ptr<stub> core = std::make_unique<stub>();
};

CorePort::CorePort(uint32_t flashSize) : inside_(std::make_unique<Inside>()) {
    Inside& in = *inside_;
    in.flash.resize(flashSize);
    in.rf.mem = in.flash.data();
    in.rf.size = flashSize;
    in.rf.tx = [](void* ctx, const uint8_t* bytes, uint32_t n) {
        static_cast<CorePort*>(ctx)->out_.append(reinterpret_cast<const char*>(bytes), n);
    };
    in.rf.tx_ctx = this;
    ramflash_init(&in.rf, &in.hal);
    stub_start(in.core.get(), &in.hal, flashSize, 115200);
}

CorePort::~CorePort() = default;

uint32_t CorePort::sectorErases() const {
    return inside_->rf.sector_erases;
}
uint32_t CorePort::blockErases() const {
    return inside_->rf.block_erases;
}

Bytes CorePort::read(std::size_t n) {
    Bytes got = out_.substr(0, n);
    out_.erase(0, got.size());
    return got;
}

void CorePort::write(const Bytes& data) {
    stub_rx(inside_->core.get(), reinterpret_cast<const uint8_t*>(data.data()),
            static_cast<uint32_t>(data.size()));
    stub_poll(inside_->core.get());
}

QemuPort::QemuPort(const std::vector<std::string>& command) {
    const testsupport::ChildPipes child = testsupport::startWithPipes(command);
    if (child.pid < 0)
        throw romlink::SerialPortError("cannot start QEMU");
    pid_ = child.pid;
    toChild_ = child.toChild;
    fromChild_ = child.fromChild;
    signal(SIGPIPE, SIG_IGN);
}

QemuPort::~QemuPort() {
    close(toChild_); // the stub ends on end of input
    close(fromChild_);
    if (pid_ > 0) {
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::size_t QemuPort::inWaiting() {
    int n = 0;
    return ioctl(fromChild_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

Bytes QemuPort::read(std::size_t n) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration<double>(timeout_ < 0 ? 3600 : timeout_);
    Bytes got;
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        pollfd p{fromChild_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[65536];
        const ssize_t k = ::read(fromChild_, buf, std::min(sizeof buf, n - got.size()));
        if (k <= 0)
            throw romlink::SerialPortError("QEMU ended");
        got.append(buf, static_cast<std::size_t>(k));
    }
    return got;
}

void QemuPort::write(const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t k = ::write(toChild_, data.data() + done, data.size() - done);
        if (k <= 0)
            throw romlink::SerialPortError("QEMU does not take input");
        done += static_cast<std::size_t>(k);
    }
}

void QemuPort::resetInputBuffer() {
    while (inWaiting()) {
        char buf[4096];
        if (::read(fromChild_, buf, sizeof buf) <= 0)
            break;
    }
}

namespace {

using vchip::cpu::BusFault;

// What of QEMU's virt machine the RV32 test build touches.
class VirtBus : public vchip::cpu::Bus {
public:
    static constexpr uint32_t RAM_BASE = 0x80000000u, RAM_SIZE = 16u << 20;
    static constexpr uint32_t UART = 0x10000000u, UART_SIZE = 0x100;

    std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE);
    Bytes in; // from the host, not yet read by the program
    std::size_t inAt = 0;
    Bytes out; // to the host
    // The core to stop once the program waits for input: when it finds the
    // line empty a second time and nothing happened since the first. What
    // counts as happening: a store that changed the RAM, one to the UART,
    // a byte taken. (Its main loop calls into the stub's core between polls,
    // which saves registers on the stack, but the same values each time; and
    // work that stores nothing new, such as erasing erased flash, still
    // answers before the next poll.)
    vchip::cpu::Cpu* cpu = nullptr;
    uint64_t events = 0;
    uint64_t eventsAtEmptyPoll = ~0ull;

    uint32_t load(uint32_t addr, unsigned size) override {
        const uint32_t off = addr - RAM_BASE;
        if (off <= RAM_SIZE - size)
            return read(off, size);
        if (addr - UART < UART_SIZE && size == 1)
            return uartRead(addr - UART);
        throw BusFault(BusFault::Kind::Load, addr, size, "load from nothing at " + hex(addr));
    }
    void store(uint32_t addr, uint32_t value, unsigned size) override {
        const uint32_t off = addr - RAM_BASE;
        if (off <= RAM_SIZE - size) {
            if (read(off, size) != value) {
                std::memcpy(&ram[off], &value, size); // little endian, like the guest
                ++events;
            }
            return;
        }
        if (addr - UART < UART_SIZE && size == 1) {
            ++events;
            if (addr == UART) // the transmit holding register; the others set the line up
                out.push_back(static_cast<char>(value));
            return;
        }
        throw BusFault(BusFault::Kind::Store, addr, size, "store to nothing at " + hex(addr));
    }
    uint32_t fetch(uint32_t addr, unsigned size) override {
        const uint32_t off = addr - RAM_BASE;
        if (off <= RAM_SIZE - size)
            return read(off, size);
        throw BusFault(BusFault::Kind::Fetch, addr, size, "no code at " + hex(addr));
    }

private:
    uint32_t read(uint32_t off, unsigned size) const {
        const uint8_t* p = &ram[off];
        switch (size) {
        case 1:
            return p[0];
        case 2:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8;
        default:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
    }
    uint32_t uartRead(uint32_t reg) {
        switch (reg) {
        case 0: // receive buffer
            if (inAt == in.size())
                return 0;
            ++events;
            return static_cast<uint8_t>(in[inAt++]);
        case 5: // line status: the transmitter is always empty
            if (inAt < in.size())
                return 0x61u;
            if (eventsAtEmptyPoll == events && cpu)
                cpu->requestStop();
            eventsAtEmptyPoll = events;
            return 0x60u;
        default:
            return 0;
        }
    }
    static std::string hex(uint32_t v) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "0x%08x", v);
        return buf;
    }
};

} // namespace

struct IssPort::Inside {
    VirtBus bus;
    vchip::cpu::Rv32 cpu{bus, nullptr};
    bool idle = false;
};

IssPort::IssPort(const std::string& elfPath) : inside_(std::make_unique<Inside>()) {
    Inside& in = *inside_;
    const auto image = vchip::cpu::readElf(elfPath, vchip::cpu::ElfImage::RISCV);
    const uint32_t entry = vchip::cpu::loadElf(image, [&](uint32_t addr, const uint8_t* bytes, uint32_t n) {
        const uint32_t off = addr - VirtBus::RAM_BASE;
        if (off > VirtBus::RAM_SIZE || n > VirtBus::RAM_SIZE - off)
            throw romlink::SerialPortError("the ELF does not fit the RAM");
        std::memcpy(&in.bus.ram[off], bytes, n);
    });
    in.cpu.reset(entry, 0);
    in.bus.cpu = &in.cpu;
    settle(); // the greeting
}

IssPort::~IssPort() = default;

uint64_t IssPort::instructions() const {
    return inside_->cpu.instructionsRetired();
}

// Runs until the bus sees the program wait (then it asks the core to stop).
void IssPort::settle() {
    constexpr uint64_t LIMIT = 1ull << 34; // a stub that never waits again
    Inside& in = *inside_;
    if (in.idle)
        return;
    const auto r = in.cpu.run(LIMIT);
    if (r.why == vchip::cpu::RunResult::Why::Budget)
        throw romlink::SerialPortError("the stub in the RV32 core never waits for input");
    if (r.why != vchip::cpu::RunResult::Why::Stopped)
        throw romlink::SerialPortError("the RV32 core stopped: " + r.detail);
    in.idle = true;
}

std::size_t IssPort::inWaiting() {
    settle();
    return inside_->bus.out.size();
}

Bytes IssPort::read(std::size_t n) {
    settle();
    Bytes& out = inside_->bus.out;
    Bytes got = out.substr(0, n);
    out.erase(0, got.size());
    return got;
}

void IssPort::write(const Bytes& data) {
    Inside& in = *inside_;
    in.bus.in.erase(0, in.bus.inAt);
    in.bus.inAt = 0;
    in.bus.in += data;
    in.bus.eventsAtEmptyPoll = ~0ull;
    in.idle = false;
    settle();
}

void IssPort::resetInputBuffer() {
    settle();
    inside_->bus.out.clear();
}

std::string rv32TestElf() {
#ifdef STUB_RV32_TEST_ELF
    return STUB_RV32_TEST_ELF;
#else
    return {};
#endif
}

std::vector<std::string> lx106QemuCommand() {
#if defined(STUB_QEMU_LX106_ELF) && defined(QEMU_SYSTEM_XTENSA)
    return {QEMU_SYSTEM_XTENSA, "-M", "sim", "-cpu", "lx106", "-device",
            "loader,file=" STUB_QEMU_LX106_ELF ",cpu-num=0", "-semihosting-config", "enable=on,target=native",
            // The sim machine's semihosting console is its first serial
            // line, on stdio; without a monitor nothing else shares it.
            "-display", "none", "-monitor", "none"};
#else
    return {};
#endif
}

std::vector<std::string> rv32QemuCommand() {
#if defined(STUB_QEMU_RV32_ELF) && defined(QEMU_SYSTEM_RISCV32)
    // The virt machine's 16550 UART is its first serial line, on stdio.
    return {QEMU_SYSTEM_RISCV32, "-M",   "virt",     "-bios", "none",    "-kernel", STUB_QEMU_RV32_ELF,
            "-display",          "none", "-monitor", "none",  "-serial", "stdio"};
#else
    return {};
#endif
}

namespace {

using vchip::cpu::BusFault;

// The memories of QEMU's sim machine that the LX106 test build uses: data
// RAM (data, bss, the stack at its top), instruction RAM (the code) and the
// system RAM that holds its flash. Accesses must be aligned to their size,
// as the ESP8266 wants them; anything else is a fault, so a stray pointer
// stops the program where QEMU would have let it write somewhere.
class SimBus : public vchip::cpu::Bus {
public:
    struct Region {
        uint32_t base;
        std::vector<uint8_t> bytes;
    };
    Region dram{0x3FFC0000, std::vector<uint8_t>(0x40000)};
    Region iram{0x40100000, std::vector<uint8_t>(0x100000)};
    Region sysram{0x60000000, std::vector<uint8_t>(0x800000)};

    // By the address's top byte: each region lies in a 16 MiB block of its own.
    Region* byTop[256] = {};
    SimBus() {
        for (Region* r : {&iram, &dram, &sysram})
            byTop[r->base >> 24] = r;
    }

    uint8_t* at(uint32_t addr, unsigned size, BusFault::Kind kind) {
        if (addr & (size - 1))
            throw BusFault(kind, addr, size, "misaligned access");
        Region* r = byTop[addr >> 24];
        if (!r || addr - r->base >= r->bytes.size()) // aligned: the whole access is inside
            throw BusFault(kind, addr, size, "nothing mapped there");
        return &r->bytes[addr - r->base];
    }
    static uint32_t get(const uint8_t* p, unsigned size) {
        uint32_t v = 0;
        std::memcpy(&v, p, size); // the host is little endian too
        return v;
    }
    uint32_t load(uint32_t addr, unsigned size) override {
        return get(at(addr, size, BusFault::Kind::Load), size);
    }
    void store(uint32_t addr, uint32_t value, unsigned size) override {
        std::memcpy(at(addr, size, BusFault::Kind::Store), &value, size);
    }
    uint32_t fetch(uint32_t addr, unsigned size) override {
        if (addr - iram.base < iram.bytes.size() && !(addr & (size - 1)))
            return get(&iram.bytes[addr - iram.base], size);
        throw BusFault(BusFault::Kind::Fetch, addr, size, "no code there");
    }
};

// QEMU's semihosting calls as the test build makes them (semihost.h): write
// to fd 1, read from fd 0, exit.
class Semihosting : public vchip::cpu::Hooks {
public:
    explicit Semihosting(SimBus& bus) : bus_(bus) {}
    Bytes in, out;
    bool waiting = false, exited = false;
    uint32_t exitCode = 0;

    bool romCall(vchip::cpu::Cpu&) override { return false; }
    bool simcall(vchip::cpu::Cpu& cpu) override {
        auto& core = static_cast<vchip::cpu::Lx106&>(cpu);
        const uint32_t op = core.reg(2), fd = core.reg(3), buf = core.reg(4), len = core.reg(5);
        switch (op) {
        case 4: // write
            if (fd != 1 && fd != 2) {
                core.setReg(2, static_cast<uint32_t>(-1));
                return true;
            }
            for (uint32_t i = 0; i < len; ++i)
                out.push_back(static_cast<char>(bus_.load(buf + i, 1)));
            core.setReg(2, len);
            return true;
        case 3: { // read: with nothing there, wait at the call for the host
            if (in.empty()) {
                waitHere(core);
                waiting = true;
                return true;
            }
            const uint32_t n = std::min<uint32_t>(len, static_cast<uint32_t>(in.size()));
            for (uint32_t i = 0; i < n; ++i)
                bus_.store(buf + i, static_cast<uint8_t>(in[i]), 1);
            in.erase(0, n);
            core.setReg(2, n);
            return true;
        }
        case 1: // exit: the program stays at the call
            exited = true;
            exitCode = core.reg(3);
            waitHere(core);
            return true;
        default:
            return false;
        }
    }

private:
    static void waitHere(vchip::cpu::Lx106& core) {
        core.setPc(core.pc() - 3);
        core.requestStop();
    }
    SimBus& bus_;
};

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

} // namespace

struct Lx106Port::Inside {
    SimBus bus;
    Semihosting host{bus};
    vchip::cpu::Lx106 core{bus, &host};

    // Runs until the program waits for input (or has ended). A program that
    // neither reads nor ends within this many instructions is stuck.
    static constexpr uint64_t PATIENCE = 4000000000ull;
    void runUntilIdle() {
        host.waiting = false;
        uint64_t ran = 0;
        while (!host.waiting && !host.exited) {
            const vchip::cpu::RunResult r = core.run(100000000);
            ran += r.executed;
            using Why = vchip::cpu::RunResult::Why;
            if (r.why == Why::Fault || r.why == Why::Illegal || r.why == Why::Break)
                throw romlink::SerialPortError("the stub stopped at pc " + hex32(r.pc) + " (address " +
                                               hex32(r.faultAddr) + "): " + r.detail);
            if (ran > PATIENCE)
                throw romlink::SerialPortError("the stub does not come back to read, pc " + hex32(r.pc));
        }
    }
};

Lx106Port::Lx106Port(const std::string& elfPath) : inside_(std::make_unique<Inside>()) {
    const auto image = vchip::cpu::readElf(elfPath, vchip::cpu::ElfImage::XTENSA);
    const uint32_t entry =
        vchip::cpu::loadElf(image, [this](uint32_t addr, const uint8_t* bytes, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i)
                inside_->bus.store(addr + i, bytes[i], 1);
        });
    // the entry code sets the stack pointer
    inside_->core.reset(entry, 0);
    inside_->runUntilIdle(); // to its greeting and first read
}

Lx106Port::~Lx106Port() = default;

std::size_t Lx106Port::inWaiting() {
    return inside_->host.out.size();
}

Bytes Lx106Port::read(std::size_t n) {
    Bytes& out = inside_->host.out;
    Bytes got = out.substr(0, n);
    out.erase(0, got.size());
    return got;
}

void Lx106Port::write(const Bytes& data) {
    if (inside_->host.exited)
        throw romlink::SerialPortError("the stub has ended");
    inside_->host.in += data;
    inside_->runUntilIdle();
}

void Lx106Port::resetInputBuffer() {
    inside_->host.out.clear();
}

uint64_t Lx106Port::executed() const {
    return inside_->core.executed();
}

std::string lx106TestElf() {
#ifdef STUB_QEMU_LX106_ELF
    return STUB_QEMU_LX106_ELF;
#else
    return {};
#endif
}

} // namespace stubtest
