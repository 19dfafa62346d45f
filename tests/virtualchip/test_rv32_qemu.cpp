// The RV32 core against QEMU: the instruction sweep (rv32/sweep.S) sends
// every result of each instruction group over the UART, so both must send
// the same bytes. It reaches what the stub's own code never runs (division
// corners, the high multiplies, CSR forms, mret, most compressed forms).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

#include "cpu/Elf.h"
#include "cpu/Rv32.h"
#include "support/ChildPipes.h"

using namespace vchip::cpu;

namespace {

// The sweep's 28 572 bytes: 39 group markers and 7 104 results.
constexpr std::size_t SWEEP_BYTES = 28572;

// QEMU's virt machine as far as the sweep uses it: 64 KiB of its RAM and
// the 16550's transmitter.
class SweepBus : public Bus {
public:
    static constexpr uint32_t RAM = 0x80000000u, UART = 0x10000000u;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
    std::string sent;

    uint32_t load(uint32_t addr, unsigned size) override {
        if (addr == UART + 5 && size == 1)
            return 0x60; // the transmitter is always empty
        return get(addr, size, BusFault::Kind::Load);
    }
    void store(uint32_t addr, uint32_t value, unsigned size) override {
        if (addr == UART && size == 1) {
            sent.push_back(static_cast<char>(value));
            return;
        }
        check(addr, size, BusFault::Kind::Store);
        for (unsigned i = 0; i < size; ++i)
            ram[addr - RAM + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint32_t fetch(uint32_t addr, unsigned size) override { return get(addr, size, BusFault::Kind::Fetch); }

private:
    void check(uint32_t addr, unsigned size, BusFault::Kind kind) const {
        if (addr - RAM > ram.size() - size)
            throw BusFault(kind, addr, size, "nothing there");
    }
    uint32_t get(uint32_t addr, unsigned size, BusFault::Kind kind) const {
        check(addr, size, kind);
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v |= uint32_t(ram[addr - RAM + i]) << (8 * i);
        return v;
    }
};

std::string sweepInQemu(const std::string& qemu, const std::string& elf) {
    const auto child =
        testsupport::startWithPipes({qemu, "-M", "virt", "-bios", "none", "-kernel", elf, "-display", "none",
                                     "-monitor", "none", "-serial", "stdio"});
    if (child.pid < 0)
        return {};
    // It ends on ebreak with no handler, so it spins: take the bytes, then end it.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < SWEEP_BYTES && std::chrono::steady_clock::now() < end) {
        pollfd p{child.fromChild, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        char buf[8192];
        const ssize_t n = read(child.fromChild, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    close(child.toChild);
    close(child.fromChild);
    return got;
}

uint32_t wordAt(const std::string& s, std::size_t i) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + 4 * i, 4);
    return v;
}

TEST(Rv32AgainstQemu, TheInstructionSweepSendsTheSameBytes) {
#if !defined(RV32_SWEEP_ELF) || !defined(QEMU_SYSTEM_RISCV32)
    GTEST_SKIP() << "no RV32 cross compiler or no qemu-system-riscv32 in this build";
#else
    SweepBus bus;
    Rv32 cpu(bus, nullptr);
    const ElfImage image = readElf(RV32_SWEEP_ELF, ElfImage::RISCV);
    cpu.reset(loadElf(image,
                      [&](uint32_t addr, const uint8_t* bytes, uint32_t n) {
                          ASSERT_LE(addr - SweepBus::RAM + n, bus.ram.size());
                          std::memcpy(&bus.ram[addr - SweepBus::RAM], bytes, n);
                      }),
              0);
    const RunResult r = cpu.run(10'000'000);
    ASSERT_EQ(r.why, RunResult::Why::Break) << r.detail;
    ASSERT_EQ(bus.sent.size(), SWEEP_BYTES);

    const std::string qemu = sweepInQemu(QEMU_SYSTEM_RISCV32, RV32_SWEEP_ELF);
    ASSERT_EQ(qemu.size(), SWEEP_BYTES) << "QEMU sent too little";
    // Where the first difference is: the group (numbered from 0 in the
    // order of sweep.S) and the result's place after its marker.
    uint32_t group = 0;
    std::size_t marker = 0;
    for (std::size_t i = 0; i < SWEEP_BYTES / 4; ++i) {
        const uint32_t want = wordAt(qemu, i), got = wordAt(bus.sent, i);
        if ((want & 0xFFFFFF00u) == 0xA5A50000u && want == got) {
            group = want & 0xFF;
            marker = i;
        }
        ASSERT_EQ(got, want) << "group " << group << ", result " << i - marker << " after its marker";
    }
#endif
}

} // namespace
