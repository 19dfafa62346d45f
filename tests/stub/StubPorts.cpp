#include "StubPorts.h"

#include "support/ChildPipes.h"
#include "testing/virtualchip/cpu/Elf.h"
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

} // namespace stubtest
