// The LX106 core on its own, where the stub's command tests would show a
// fault only at great cost or not at all: instruction semantics at their
// edges, the stops, the hooks, interrupts and bus faults. The snippets were
// assembled with the LX106 binutils; the expected registers of the
// instruction table were taken from the same snippets run under QEMU's lx106.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/virtualchip/cpu/Elf.h"
#include "testing/virtualchip/cpu/Lx106.h"

using namespace vchip::cpu;
using Why = RunResult::Why;
using Bytes = std::string;

namespace {

constexpr uint32_t CODE = 0x40100000, CODE_SIZE = 0x1000;
constexpr uint32_t DATA = 0x3FFE8000, DATA_SIZE = 0x1000;
constexpr uint32_t ROM = 0x40000000, ROM_END = 0x40010000;
constexpr int SAR_REG = 16; // in the tables: SAR instead of an address register

// Code memory as the ESP8266's IRAM: fetched and loaded by whole aligned
// words only, so a core that fetches by bytes or halves fails every test.
// Data memory takes naturally aligned accesses. The rest is a fault.
class TestBus : public Bus {
public:
    std::vector<uint8_t> code = std::vector<uint8_t>(CODE_SIZE), data = std::vector<uint8_t>(DATA_SIZE);
    std::function<void(uint32_t)> onLoad; // as a peripheral register's read would act

    uint8_t* at(uint32_t addr, unsigned size, BusFault::Kind kind) {
        if (addr - CODE < CODE_SIZE) {
            if (size != 4 || (addr & 3))
                throw BusFault(kind, addr, size, "code memory takes words");
            return &code[addr - CODE];
        }
        if (kind != BusFault::Kind::Fetch && addr - DATA < DATA_SIZE && !(addr & (size - 1)))
            return &data[addr - DATA];
        throw BusFault(kind, addr, size, "nothing there");
    }
    uint32_t load(uint32_t addr, unsigned size) override {
        if (onLoad)
            onLoad(addr);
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
    void put(uint32_t addr, const Bytes& bytes) {
        std::memcpy(&code[addr - CODE], bytes.data(), bytes.size());
    }
};

class TestHooks : public Hooks {
public:
    std::function<bool(Cpu&)> rom, sim;
    bool romCall(Cpu& cpu) override { return rom && rom(cpu); }
    bool simcall(Cpu& cpu) override { return sim ? sim(cpu) : Hooks::simcall(cpu); }
};

struct Machine {
    TestBus bus;
    TestHooks hooks;
    Lx106 cpu{bus, &hooks};
    explicit Machine(const Bytes& code, uint32_t at = CODE) {
        bus.put(at, code);
        cpu.reset(at, DATA + DATA_SIZE);
        cpu.setTrapRange(ROM, ROM_END);
    }
};

using RegValues = std::vector<std::pair<int, uint32_t>>;

void setRegs(Lx106& cpu, const RegValues& values) {
    for (const auto& [r, v] : values) {
        if (r == SAR_REG)
            cpu.setSpecialRegister(Lx106::SAR, v);
        else
            cpu.setReg(r, v);
    }
}

uint32_t regOf(const Lx106& cpu, int r) {
    return r == SAR_REG ? cpu.specialRegister(Lx106::SAR) : cpu.reg(r);
}

// Each snippet ends in a BREAK (00 40 00) where the core must stop.
TEST(Lx106Instructions, SnippetsLeaveTheRegistersQemuLeaves) {
    struct Case {
        const char* what;
        Bytes code;
        RegValues in, out;
    } cases[] = {
        // j 1f / lit0: .word 0x11111111 / lit1: .word 0x22222222 / lit2: .word 0x33333333 / 1: / l32r a3,
        // lit1 / l32r a4, lit0 / break 0, 0
        {"l32r at a pc 0 past a word boundary",
         Bytes("\x06\x03\x00\x00\x11\x11\x11\x11\x22\x22\x22\x22\x33\x33\x33\x33\x31\xfe\xff\x41\xfc\xff\x00"
               "\x40\x00",
               25),
         {},
         {{3, 0x22222222}, {4, 0x11111111}}},
        // j 1f / lit0: .word 0x11111111 / lit1: .word 0x22222222 / lit2: .word 0x33333333 / 1: / nop.n / _nop
        // / l32r a3, lit1 / l32r a4, lit0 / break 0, 0
        {"l32r at a pc 1 past a word boundary",
         Bytes("\x06\x03\x00\x00\x11\x11\x11\x11\x22\x22\x22\x22\x33\x33\x33\x33\x3d\xf0\xf0\x20\x00\x31\xfc"
               "\xff\x41\xfb\xff\x00\x40\x00",
               30),
         {},
         {{3, 0x22222222}, {4, 0x11111111}}},
        // j 1f / lit0: .word 0x11111111 / lit1: .word 0x22222222 / lit2: .word 0x33333333 / 1: / nop.n / l32r
        // a3, lit1 / l32r a4, lit0 / break 0, 0
        {"l32r at a pc 2 past a word boundary",
         Bytes("\x06\x03\x00\x00\x11\x11\x11\x11\x22\x22\x22\x22\x33\x33\x33\x33\x3d\xf0\x31\xfd\xff\x41\xfb"
               "\xff\x00\x40\x00",
               27),
         {},
         {{3, 0x22222222}, {4, 0x11111111}}},
        // j 1f / lit0: .word 0x11111111 / lit1: .word 0x22222222 / lit2: .word 0x33333333 / 1: / _nop / l32r
        // a3, lit1 / l32r a4, lit0 / break 0, 0
        {"l32r at a pc 3 past a word boundary",
         Bytes("\x06\x03\x00\x00\x11\x11\x11\x11\x22\x22\x22\x22\x33\x33\x33\x33\xf0\x20\x00\x31\xfd\xff\x41"
               "\xfb\xff\x00\x40\x00",
               28),
         {},
         {{3, 0x22222222}, {4, 0x11111111}}},
        // movi.n a3, 0 / beqi a2, -1, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"beqi -1 with a2 = 0xffffffff",
         Bytes("\x0c\x03\x26\x02\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xffffffff}},
         {{3, 0x0}}},
        // movi.n a3, 0 / beqi a2, -1, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"beqi -1 with a2 = 0x0",
         Bytes("\x0c\x03\x26\x02\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x0}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bnei a2, 12, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bnei 12 with a2 = 0xc",
         Bytes("\x0c\x03\x66\xa2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xc}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bnei a2, 12, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bnei 12 with a2 = 0xb",
         Bytes("\x0c\x03\x66\xa2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xb}},
         {{3, 0x0}}},
        // movi.n a3, 0 / blti a2, 1, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"blti 1 with a2 = 0x0",
         Bytes("\x0c\x03\xa6\x12\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x0}},
         {{3, 0x0}}},
        // movi.n a3, 0 / blti a2, 1, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"blti 1 with a2 = 0x1",
         Bytes("\x0c\x03\xa6\x12\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x1}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bgei a2, 256, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgei 256 with a2 = 0x100",
         Bytes("\x0c\x03\xe6\xf2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x100}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bgei a2, 256, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgei 256 with a2 = 0xff",
         Bytes("\x0c\x03\xe6\xf2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xff}},
         {{3, 0x1}}},
        // movi.n a3, 0 / beqi a2, 10, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"beqi 10 with a2 = 0xa",
         Bytes("\x0c\x03\x26\x92\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xa}},
         {{3, 0x0}}},
        // movi.n a3, 0 / beqi a2, 10, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"beqi 10 with a2 = 0x8",
         Bytes("\x0c\x03\x26\x92\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x8}},
         {{3, 0x1}}},
        // movi.n a3, 0 / blti a2, 128, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"blti 128 with a2 = 0xffffffff",
         Bytes("\x0c\x03\xa6\xe2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xffffffff}},
         {{3, 0x0}}},
        // movi.n a3, 0 / blti a2, 128, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"blti 128 with a2 = 0x80",
         Bytes("\x0c\x03\xa6\xe2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x80}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bgei a2, 32, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgei 32 with a2 = 0x20",
         Bytes("\x0c\x03\xe6\xc2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x20}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bgei a2, 32, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgei 32 with a2 = 0x80000000",
         Bytes("\x0c\x03\xe6\xc2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x80000000}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bltui a2, 32768, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bltui 32768 with a2 = 0x7fff",
         Bytes("\x0c\x03\xb6\x02\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x7fff}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bltui a2, 32768, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bltui 32768 with a2 = 0x8000",
         Bytes("\x0c\x03\xb6\x02\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x8000}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bgeui a2, 65536, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgeui 65536 with a2 = 0x10000",
         Bytes("\x0c\x03\xf6\x12\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x10000}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bgeui a2, 65536, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgeui 65536 with a2 = 0xffff",
         Bytes("\x0c\x03\xf6\x12\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xffff}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bltui a2, 2, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bltui 2 with a2 = 0x1",
         Bytes("\x0c\x03\xb6\x22\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x1}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bltui a2, 2, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bltui 2 with a2 = 0xffffffff",
         Bytes("\x0c\x03\xb6\x22\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xffffffff}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bgeui a2, 16, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgeui 16 with a2 = 0x10",
         Bytes("\x0c\x03\xf6\xb2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x10}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bgeui a2, 16, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgeui 16 with a2 = 0xc",
         Bytes("\x0c\x03\xf6\xb2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xc}},
         {{3, 0x1}}},
        // movi.n a3, 0 / blt a2, a4, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"blt a2, a4 with 0x80000000, 0x1",
         Bytes("\x0c\x03\x47\x22\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x80000000}, {4, 0x1}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bltu a2, a4, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bltu a2, a4 with 0x80000000, 0x1",
         Bytes("\x0c\x03\x47\x32\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x80000000}, {4, 0x1}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bge a4, a2, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bge a4, a2 with 0xffffffff, 0xffffffff",
         Bytes("\x0c\x03\x27\xa4\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xffffffff}, {4, 0xffffffff}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bany a2, a4, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bany a2, a4 with 0xf0, 0xf",
         Bytes("\x0c\x03\x47\x82\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xf0}, {4, 0xf}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bnone a2, a4, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bnone a2, a4 with 0xf0, 0xf",
         Bytes("\x0c\x03\x47\x02\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xf0}, {4, 0xf}},
         {{3, 0x0}}},
        // movi.n a3, 0 / ball a2, a4, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"ball a2, a4 with 0xff, 0x81",
         Bytes("\x0c\x03\x47\x42\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0xff}, {4, 0x81}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bnall a2, a4, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bnall a2, a4 with 0x7f, 0x81",
         Bytes("\x0c\x03\x47\xc2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x7f}, {4, 0x81}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bbc a2, a4, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bbc a2, a4 with 0x80000000, 0x1f",
         Bytes("\x0c\x03\x47\x52\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x80000000}, {4, 0x1f}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bbs a2, a4, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bbs a2, a4 with 0x80000000, 0x3f",
         Bytes("\x0c\x03\x47\xd2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x80000000}, {4, 0x3f}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bbci a2, 17, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bbci a2, 17 with 0x20000, 0x0",
         Bytes("\x0c\x03\x17\x72\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x20000}, {4, 0x0}},
         {{3, 0x1}}},
        // movi.n a3, 0 / bbsi a2, 17, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bbsi a2, 17 with 0x20000, 0x0",
         Bytes("\x0c\x03\x17\xf2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x20000}, {4, 0x0}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bbsi a2, 1, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bbsi a2, 1 with 0x2, 0x0",
         Bytes("\x0c\x03\x17\xe2\x02\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x2}, {4, 0x0}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bltz a2, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bltz a2 with 0x80000000, 0x0",
         Bytes("\x0c\x03\x96\x22\x00\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x80000000}, {4, 0x0}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bgez a2, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bgez a2 with 0x7fffffff, 0x0",
         Bytes("\x0c\x03\xd6\x22\x00\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x7fffffff}, {4, 0x0}},
         {{3, 0x0}}},
        // movi.n a3, 0 / bnez a2, 9f / movi.n a3, 1 / 9: / break 0, 0
        {"bnez a2 with 0x0, 0x0",
         Bytes("\x0c\x03\x56\x22\x00\x32\xa0\x01\x00\x40\x00", 11),
         {{2, 0x0}, {4, 0x0}},
         {{3, 0x1}}},
        // extui a3, a2, 17, 3 / break 0, 0
        {"extui 17, 3 of 0xe0000", Bytes("\x20\x31\x25\x00\x40\x00", 6), {{2, 0xe0000}}, {{3, 0x7}}},
        // extui a3, a2, 0, 16 / break 0, 0
        {"extui 0, 16 of 0xffff1234", Bytes("\x20\x30\xf4\x00\x40\x00", 6), {{2, 0xffff1234}}, {{3, 0x1234}}},
        // extui a3, a2, 28, 4 / break 0, 0
        {"extui 28, 4 of 0xa0000000", Bytes("\x20\x3c\x35\x00\x40\x00", 6), {{2, 0xa0000000}}, {{3, 0xa}}},
        // extui a3, a2, 3, 1 / break 0, 0
        {"extui 3, 1 of 0x8", Bytes("\x20\x33\x04\x00\x40\x00", 6), {{2, 0x8}}, {{3, 0x1}}},
        // extui a3, a2, 16, 16 / break 0, 0
        {"extui 16, 16 of 0x12345678",
         Bytes("\x20\x30\xf5\x00\x40\x00", 6),
         {{2, 0x12345678}},
         {{3, 0x1234}}},
        // ssa8l a4 / src a3, a2, a5 / break 0, 0
        {"ssa8l then src: a byte-wise funnel shift",
         Bytes("\x00\x24\x40\x50\x32\x81\x00\x40\x00", 9),
         {{2, 0xaabbccdd}, {4, 0x40100003}, {5, 0x11223344}},
         {{3, 0xbbccdd11}, {16, 0x18}}},
        // ssai 0 / src a3, a2, a5 / break 0, 0
        {"src by SAR 0 gives the low word",
         Bytes("\x00\x40\x40\x50\x32\x81\x00\x40\x00", 9),
         {{2, 0xaabbccdd}, {5, 0x11223344}},
         {{3, 0x11223344}}},
        // ssai 31 / src a3, a2, a5 / break 0, 0
        {"ssai 31 then src",
         Bytes("\x10\x4f\x40\x50\x32\x81\x00\x40\x00", 9),
         {{2, 0x3}, {5, 0x80000000}},
         {{3, 0x7}, {16, 0x1f}}},
        // ssl a4 / sll a3, a2 / break 0, 0
        {"ssl 0 then sll keeps the value",
         Bytes("\x00\x14\x40\x00\x32\xa1\x00\x40\x00", 9),
         {{2, 0x87654321}, {4, 0x0}},
         {{3, 0x87654321}, {16, 0x20}}},
        // ssl a4 / sll a3, a2 / break 0, 0
        {"ssl 31 then sll",
         Bytes("\x00\x14\x40\x00\x32\xa1\x00\x40\x00", 9),
         {{2, 0x3}, {4, 0x1f}},
         {{3, 0x80000000}, {16, 0x1}}},
        // ssl a4 / sll a3, a2 / break 0, 0
        {"ssl takes the low five bits",
         Bytes("\x00\x14\x40\x00\x32\xa1\x00\x40\x00", 9),
         {{2, 0x3}, {4, 0x21}},
         {{3, 0x6}, {16, 0x1f}}},
        // ssr a4 / srl a3, a2 / break 0, 0
        {"ssr then srl",
         Bytes("\x00\x04\x40\x20\x30\x91\x00\x40\x00", 9),
         {{2, 0x80000000}, {4, 0x1f}},
         {{3, 0x1}, {16, 0x1f}}},
        // ssr a4 / sra a3, a2 / break 0, 0
        {"ssr then sra keeps the sign",
         Bytes("\x00\x04\x40\x20\x30\xb1\x00\x40\x00", 9),
         {{2, 0x80000000}, {4, 0x4}},
         {{3, 0xf8000000}}},
        // srai a3, a2, 31 / break 0, 0
        {"srai 31 of a negative", Bytes("\x20\x3f\x31\x00\x40\x00", 6), {{2, 0x80000001}}, {{3, 0xffffffff}}},
        // slli a3, a2, 31 / srli a4, a2, 15 / break 0, 0
        {"slli 31 and srli 15",
         Bytes("\x10\x32\x01\x20\x4f\x41\x00\x40\x00", 9),
         {{2, 0xffffffff}},
         {{3, 0x80000000}, {4, 0x1ffff}}},
        // mul16s a3, a2, a4 / break 0, 0
        {"mul16s takes the halves as signed",
         Bytes("\x40\x32\xd1\x00\x40\x00", 6),
         {{2, 0x1234ffff}, {4, 0x2}},
         {{3, 0xfffffffe}}},
        // mul16s a3, a2, a4 / break 0, 0
        {"mul16s of two negatives",
         Bytes("\x40\x32\xd1\x00\x40\x00", 6),
         {{2, 0x8000}, {4, 0x8000}},
         {{3, 0x40000000}}},
        // mul16u a3, a2, a4 / break 0, 0
        {"mul16u of the same halves",
         Bytes("\x40\x32\xc1\x00\x40\x00", 6),
         {{2, 0x1234ffff}, {4, 0x2}},
         {{3, 0x1fffe}}},
        // mull a3, a2, a4 / break 0, 0
        {"mull keeps the low word",
         Bytes("\x40\x32\x82\x00\x40\x00", 6),
         {{2, 0x89abcdef}, {4, 0x12345679}},
         {{3, 0x6bee9ff7}}},
        // neg a3, a2 / abs a4, a2 / break 0, 0
        {"neg and abs of the most negative value",
         Bytes("\x20\x30\x60\x20\x41\x60\x00\x40\x00", 9),
         {{2, 0x80000000}},
         {{3, 0x80000000}, {4, 0x80000000}}},
        // abs a3, a2 / break 0, 0
        {"abs of -5", Bytes("\x20\x31\x60\x00\x40\x00", 6), {{2, 0xfffffffb}}, {{3, 0x5}}},
        // addx8 a3, a2, a4 / subx4 a5, a2, a4 / break 0, 0
        {"addx8 and subx4",
         Bytes("\x40\x32\xb0\x40\x52\xe0\x00\x40\x00", 9),
         {{2, 0x20000001}, {4, 0x7}},
         {{3, 0xf}, {5, 0x7ffffffd}}},
        // addmi a3, a2, -32768 / break 0, 0
        {"addmi -32768", Bytes("\x32\xd2\x80\x00\x40\x00", 6), {{2, 0x8000}}, {{3, 0x0}}},
        // movi a3, -2048 / movi a4, 2047 / break 0, 0
        {"movi -2048 and 2047",
         Bytes("\x32\xa8\x00\x42\xa7\xff\x00\x40\x00", 9),
         {},
         {{3, 0xfffff800}, {4, 0x7ff}}},
        // addi a3, a2, -128 / break 0, 0
        {"addi -128", Bytes("\x32\xc2\x80\x00\x40\x00", 6), {{2, 0x5}}, {{3, 0xffffff85}}},
        // movltz a3, a2, a4 / movgez a5, a2, a4 / break 0, 0
        {"movltz and movgez",
         Bytes("\x40\x32\xa3\x40\x52\xb3\x00\x40\x00", 9),
         {{2, 0x77}, {3, 0x1}, {4, 0x80000000}, {5, 0x2}},
         {{3, 0x77}, {5, 0x2}}},
        // moveqz a3, a2, a4 / movnez a5, a2, a4 / break 0, 0
        {"moveqz and movnez",
         Bytes("\x40\x32\x83\x40\x52\x93\x00\x40\x00", 9),
         {{2, 0x77}, {3, 0x1}, {4, 0x0}, {5, 0x2}},
         {{3, 0x77}, {5, 0x2}}},
        // s32i a4, a2, 0 / l16si a3, a2, 2 / l16ui a6, a2, 2 / l8ui a5, a2, 3 / break 0, 0
        {"l16si, l16ui and l8ui of 0x8001",
         Bytes("\x49\x02\x32\x92\x01\x62\x12\x01\x52\x02\x03\x00\x40\x00", 14),
         {{2, 0x3ffe8000}, {4, 0x80017f02}},
         {{3, 0xffff8001}, {5, 0x80}, {6, 0x8001}}},
        // s32i a6, a2, 8 / s8i a4, a2, 9 / s16i a4, a2, 10 / l32i a3, a2, 8 / break 0, 0
        {"s8i and s16i store only their bytes",
         Bytes("\x69\x22\x42\x42\x09\x42\x52\x05\x38\x22\x00\x40\x00", 13),
         {{2, 0x3ffe8000}, {4, 0x12345678}, {6, 0xffffffff}},
         {{3, 0x567878ff}}},
        // movi.n a3, -32 / movi.n a4, 95 / break 0, 0
        {"movi.n -32 and 95", Bytes("\x6c\x03\x5c\xf4\x00\x40\x00", 7), {}, {{3, 0xffffffe0}, {4, 0x5f}}},
        // addi.n a3, a2, -1 / addi.n a4, a2, 15 / break 0, 0
        {"addi.n -1 and 15",
         Bytes("\x0b\x32\xfb\x42\x00\x40\x00", 7),
         {{2, 0x0}},
         {{3, 0xffffffff}, {4, 0xf}}},
        // add.n a3, a2, a4 / mov.n a5, a3 / break 0, 0
        {"add.n and mov.n",
         Bytes("\x4a\x32\x5d\x03\x00\x40\x00", 7),
         {{2, 0xffffffff}, {4, 0x2}},
         {{3, 0x1}, {5, 0x1}}},
        // s32i.n a4, a2, 60 / l32i.n a3, a2, 60 / break 0, 0
        {"l32i.n and s32i.n at offset 60",
         Bytes("\x49\xf2\x38\xf2\x00\x40\x00", 7),
         {{2, 0x3ffe8000}, {4, 0xcafef00d}},
         {{3, 0xcafef00d}}},
        // _movi.n a3, 0 / _beqz.n a2, 9f / nop.n x30 / _nop / movi.n a3, 1 / 9: / break 0, 0
        {"beqz.n the full 63 forward",
         Bytes("\x0c\x03\xbc\xf2\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d"
               "\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0"
               "\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\x3d\xf0\xf0\x20\x00\x0c\x13"
               "\x00\x40\x00",
               72),
         {{2, 0x0}},
         {{3, 0x0}}},
        // _movi.n a3, 0 / _bnez.n a2, 9f / _movi.n a3, 1 / 9: / break 0, 0
        {"bnez.n not taken on 0", Bytes("\x0c\x03\xcc\x02\x0c\x13\x00\x40\x00", 9), {{2, 0x0}}, {{3, 0x1}}},
        // _movi.n a3, 0 / _bnez.n a2, 9f / _movi.n a3, 1 / 9: / break 0, 0
        {"bnez.n taken", Bytes("\x0c\x03\xcc\x02\x0c\x13\x00\x40\x00", 9), {{2, 0x100}}, {{3, 0x0}}},
        // movi.n a3, 0 / call0 1f / addi.n a3, a3, 1 / j 9f / .align 4 / 1: addi.n a3, a3, 4 / ret.n / 9: /
        // break 0, 0
        {"call0 sets a0 past the call and ret.n comes back",
         Bytes("\x0c\x03\x85\x00\x00\x1b\x33\x46\x01\x00\x00\x00\x4b\x33\x0d\xf0\x00\x40\x00", 19),
         {},
         {{3, 0x5}}},
        // _movi.n a3, 0 / _mov.n a0, a2 / callx0 a0 / _addi.n a3, a3, 1 / j 9f / nop.n / nop.n / _nop / f:
        // addi.n a3, a3, 4 / ret / 9: / break 0, 0
        {"callx0 to an unaligned function, a0 its own register",
         Bytes("\x0c\x03\x0d\x02\xc0\x00\x00\x1b\x33\x86\x02\x00\x3d\xf0\x3d\xf0\xf0\x20\x00\x4b\x33\x0d\xf0"
               "\x00\x40\x00",
               26),
         {{2, CODE + 0x13}},
         {{3, 0x5}}},
        // movi.n a3, 0 / jx a2 / movi.n a3, 1 / t: / break 0, 0
        {"jx", Bytes("\x0c\x03\xa0\x02\x00\x0c\x13\x00\x40\x00", 10), {{2, CODE + 0x7}}, {{3, 0x0}}},
    };
    for (const Case& c : cases) {
        Machine m(c.code);
        setRegs(m.cpu, c.in);
        const RunResult r = m.cpu.run(1000);
        ASSERT_EQ(r.why, Why::Break) << c.what << ": " << r.detail;
        EXPECT_EQ(r.pc, CODE + c.code.size() - 3) << c.what;
        for (const auto& [reg, v] : c.out)
            EXPECT_EQ(regOf(m.cpu, reg), v) << c.what << ": a" << reg << " (16 = SAR)";
    }
}

// A store over code the core has already run must be what runs next, in the
// same run and after the memory changes between runs.
TEST(Lx106Instructions, CodeChangedUnderTheCoreIsFetchedAfresh) {
    // movi.n a5, 2 / nop.n / L: movi.n a3, 1 / nop.n / s32i.n a4, a2, 0 /
    // addi.n a5, a5, -1 / bnez a5, L / break 0, 0
    Machine m(Bytes("\x0c\x25\x3d\xf0\x0c\x13\x3d\xf0\x49\x02\x0b\x55\x56\x45\xff\x00\x40\x00", 18));
    m.cpu.setReg(2, CODE + 4);
    m.cpu.setReg(4, 0xf03d730c); // movi.n a3, 7 / nop.n over the word at L
    ASSERT_EQ(m.cpu.run(100).why, Why::Break);
    EXPECT_EQ(m.cpu.reg(3), 7u);               // the second time round L
    m.bus.put(CODE + 4, Bytes("\x0c\x93", 2)); // movi.n a3, 9, behind the core's back
    m.cpu.setPc(CODE + 4);
    m.cpu.setReg(5, 1);
    m.cpu.setReg(4, 0xf03d930c);
    ASSERT_EQ(m.cpu.run(100).why, Why::Break);
    EXPECT_EQ(m.cpu.reg(3), 9u);
}

TEST(Lx106Stops, HowEachStopLeavesTheCore) {
    struct Case {
        const char* what;
        Bytes code;
        RegValues in;
        Why why;
        uint32_t pcOffset;  // where it stopped
        uint32_t faultAddr; // Fault: the address; Illegal: the instruction
    } cases[] = {
        // _l32i a3, a2, 8
        {"a load from nothing", Bytes("\x32\x22\x02", 3), {{2, 0x50000000}}, Why::Fault, 0, 0x50000008},
        // s16i a3, a2, 6
        {"a store to nothing", Bytes("\x32\x52\x03", 3), {{2, 0x3FFE9000}}, Why::Fault, 0, 0x3FFE9006},
        // l32i.n a3, a2, 60: the offset is scaled by four
        {"l32i.n past the end of data",
         Bytes("\x38\xf2", 2),
         {{2, DATA + DATA_SIZE - 56}},
         Why::Fault,
         0,
         DATA + DATA_SIZE + 4},
        // jx a2
        {"a jump to nothing",
         Bytes("\xa0\x02\x00", 3),
         {{2, 0x50000001}},
         Why::Fault,
         0x50000001 - CODE,
         0x50000001},
        // ill
        {"ill", Bytes("\x00\x00\x00", 3), {}, Why::Illegal, 0, 0x000000},
        // ill.n
        {"ill.n", Bytes("\x6d\xf0", 2), {}, Why::Illegal, 0, 0xf06d},
        // quou a3, a4, a5: there is no divider
        {"quou", Bytes("\x50\x34\xc2", 3), {}, Why::Illegal, 0, 0xc23450},
        // entry a1, 32: there are no register windows
        {"entry", Bytes("\x36\x41\x00", 3), {}, Why::Illegal, 0, 0x004136},
        // call4
        {"call4", Bytes("\x15\x00\x00", 3), {}, Why::Illegal, 0, 0x000015},
        // rsr.windowbase a3
        {"a special register this core lacks", Bytes("\x30\x48\x03", 3), {}, Why::Illegal, 0, 0x034830},
        // wsr.litbase a2 with the enable bit: L32R would read elsewhere
        {"turning the literal base on",
         Bytes("\x20\x05\x13", 3),
         {{2, 0x40000001}},
         Why::Illegal,
         0,
         0x130520},
        // a floating-point load (op0 3) and a reserved op0
        {"lsi", Bytes("\x03\x00\x00", 3), {}, Why::Illegal, 0, 0x000003},
        {"op0 14", Bytes("\x0e\x00\x00", 3), {}, Why::Illegal, 0, 0x00000e},
        // break 1, 2 / break.n 5 / syscall
        {"break", Bytes("\x20\x41\x00", 3), {}, Why::Break, 0, 0},
        {"break.n", Bytes("\x2d\xf5", 2), {}, Why::Break, 0, 0},
        {"syscall, which nobody takes", Bytes("\x00\x50\x00", 3), {}, Why::Break, 0, 0},
        // simcall / break 0, 0 (no simcall hook set)
        {"simcall without a hook", Bytes("\x00\x51\x00\x00\x40\x00", 6), {}, Why::Break, 0, 0},
        // waiti 5 / break 0, 0: the chip idles, the core goes on after it
        {"waiti", Bytes("\x00\x75\x00\x00\x40\x00", 6), {}, Why::Stopped, 3, 0},
    };
    for (const Case& c : cases) {
        Machine m(c.code);
        setRegs(m.cpu, c.in);
        m.cpu.setReg(3, 0x5A5A5A5A);
        const RunResult r = m.cpu.run(10);
        ASSERT_EQ(r.why, c.why) << c.what << ": " << r.detail;
        EXPECT_EQ(r.pc, CODE + c.pcOffset) << c.what;
        EXPECT_EQ(m.cpu.pc(), CODE + c.pcOffset) << c.what;
        if (c.why == Why::Fault || c.why == Why::Illegal) {
            EXPECT_EQ(r.faultAddr, c.faultAddr) << c.what;
        }
        EXPECT_EQ(m.cpu.reg(3), 0x5A5A5A5Au) << c.what << ": the stopping instruction changed a3";
    }
}

// Fetching by words must not reach past an instruction: a 2-byte one in the
// last two bytes of code memory runs, a 3-byte one there faults on the word
// after it.
TEST(Lx106Stops, InstructionsAtTheEndOfCodeMemory) {
    const uint32_t last = CODE + CODE_SIZE - 2;
    struct Case {
        const char* what;
        Bytes code;
        uint32_t faultPc;
        uint32_t a3;
    } cases[] = {
        {"movi.n a3, 5 runs", Bytes("\x0c\x53", 2), CODE + CODE_SIZE, 5},
        {"movi a3, 5 straddles into nothing", Bytes("\x32\xa0\x05", 3), last, 0},
    };
    for (const Case& c : cases) {
        Machine m(Bytes("\xa0\x02\x00", 3)); // jx a2
        std::memcpy(&m.bus.code[last - CODE], c.code.data(), 2);
        m.cpu.setReg(2, last);
        const RunResult r = m.cpu.run(10);
        ASSERT_EQ(r.why, Why::Fault) << c.what;
        EXPECT_EQ(r.pc, c.faultPc) << c.what;
        EXPECT_EQ(r.faultAddr, CODE + CODE_SIZE) << c.what;
        EXPECT_EQ(m.cpu.reg(3), c.a3) << c.what;
    }
}

TEST(Lx106Stops, SimcallHookCanAnswerOrHaveTheCallRunAgain) {
    // simcall / break 0, 0
    Machine m(Bytes("\x00\x51\x00\x00\x40\x00", 6));
    int calls = 0;
    m.hooks.sim = [&](Cpu& cpu) {
        auto& core = static_cast<Lx106&>(cpu);
        EXPECT_EQ(core.pc(), CODE + 3); // already past the call
        if (++calls == 1) {
            core.setPc(core.pc() - 3);
            core.requestStop();
        } else {
            core.setReg(2, 42);
        }
        return true;
    };
    RunResult r = m.cpu.run(100);
    EXPECT_EQ(r.why, Why::Stopped);
    EXPECT_EQ(r.pc, CODE);
    r = m.cpu.run(100);
    EXPECT_EQ(r.why, Why::Break);
    EXPECT_EQ(r.pc, CODE + 3);
    EXPECT_EQ(m.cpu.reg(2), 42u);
    EXPECT_EQ(calls, 2);
}

// A call into the trap range runs the hook in place of the ROM function.
TEST(Lx106Hooks, RomFunctionsRunInTheHook) {
    // callx0 a6 / mov.n a7, a2 / break 0, 0
    const Bytes code("\xc0\x06\x00\x7d\x02\x00\x40\x00", 8);
    struct Case {
        const char* what;
        bool answers, stops;
        Why why;
        uint32_t pc;
        uint64_t executed;
    } cases[] = {
        {"the hook answers", true, false, Why::Break, CODE + 5, 3},
        {"the hook answers and stops the run", true, true, Why::Stopped, CODE + 3, 2},
        {"nothing at that address", false, false, Why::Fault, ROM + 0x100, 1},
    };
    for (const Case& c : cases) {
        Machine m(code);
        m.cpu.setReg(6, ROM + 0x100);
        m.cpu.setReg(2, 30);
        m.cpu.setReg(3, 12);
        m.hooks.rom = [&](Cpu& cpu) {
            EXPECT_EQ(cpu.pc(), ROM + 0x100);
            if (!c.answers)
                return false;
            cpu.setResult(cpu.arg(0) + cpu.arg(1));
            cpu.returnFromCall();
            if (c.stops)
                cpu.requestStop();
            return true;
        };
        const RunResult r = m.cpu.run(100);
        EXPECT_EQ(r.why, c.why) << c.what;
        EXPECT_EQ(r.pc, c.pc) << c.what;
        EXPECT_EQ(r.executed, c.executed) << c.what << ": the hook counts as one instruction";
        if (c.why == Why::Fault) {
            EXPECT_EQ(r.faultAddr, ROM + 0x100) << c.what;
        } else {
            EXPECT_EQ(m.cpu.reg(2), 42u) << c.what;
        }
        if (c.stops) { // and the program goes on from the return address
            EXPECT_EQ(m.cpu.run(100).why, Why::Break);
            EXPECT_EQ(m.cpu.reg(7), 42u);
        }
    }
}

TEST(Lx106Hooks, ABusAccessCanStopTheRunAfterItsInstruction) {
    // _l32i a3, a2, 8 / mov.n a7, a3 / break 0, 0
    Machine m(Bytes("\x32\x22\x02\x7d\x03\x00\x40\x00", 8));
    m.cpu.setReg(2, DATA);
    m.bus.data[8] = 0x66;
    m.bus.onLoad = [&](uint32_t addr) {
        if (addr == DATA + 8)
            m.cpu.requestStop();
    };
    RunResult r = m.cpu.run(100);
    EXPECT_EQ(r.why, Why::Stopped);
    EXPECT_EQ(r.pc, CODE + 3);
    EXPECT_EQ(r.executed, 1u);
    EXPECT_EQ(m.cpu.reg(3), 0x66u);
    r = m.cpu.run(100);
    EXPECT_EQ(r.why, Why::Break);
    EXPECT_EQ(m.cpu.reg(7), 0x66u);
}

TEST(Lx106Hooks, WithoutHooksARomCallIsAFetchFault) {
    TestBus bus;
    Lx106 cpu(bus, nullptr);
    bus.put(CODE, Bytes("\xc0\x06\x00", 3)); // callx0 a6
    cpu.reset(CODE, DATA + DATA_SIZE);
    cpu.setTrapRange(ROM, ROM_END);
    cpu.setReg(6, ROM);
    const RunResult r = cpu.run(10);
    EXPECT_EQ(r.why, Why::Fault);
    EXPECT_EQ(r.faultAddr, ROM);
}

// The interrupted code: L: addi.n a2, a2, 1 / addi.n a4, a4, 2 / j L. The
// handler, at CODE + 0x20: s32i.n a2, a9, 0 / rsr.ps a3 / s32i.n a3, a9, 4 /
// movi a2, 99 / movi.n a4, 0 / movi.n a5, 85 / ssai 7 / ret.n: it keeps its
// argument and PS in data and clobbers what it can.
const Bytes LOOP("\x1b\x22\x2b\x44\x06\xfe\xff", 7);
const Bytes HANDLER("\x29\x09\x30\xe6\x03\x39\x19\x22\xa0\x63\x0c\x04\x5c\x55\x00\x47\x40\x0d\xf0", 19);
constexpr uint64_t HANDLER_STEPS = 8;

TEST(Lx106Interrupts, HandlerReturnsToTheInterruptedCode) {
    Machine m(LOOP);
    m.bus.put(CODE + 0x20, HANDLER);
    m.cpu.setReg(9, DATA);
    m.cpu.setReg(5, 0x1234);
    m.cpu.setSpecialRegister(Lx106::SAR, 3);
    ASSERT_EQ(m.cpu.run(4).why, Why::Budget); // stops on the second addi.n
    const uint32_t pc = m.cpu.pc(), a2 = m.cpu.reg(2), a4 = m.cpu.reg(4), sp = m.cpu.stackPointer();
    ASSERT_EQ(pc, CODE + 2);
    EXPECT_TRUE(m.cpu.interruptsEnabled());

    m.cpu.callFromInterrupt(CODE + 0x20, 0xABCD);
    EXPECT_TRUE(m.cpu.inInterrupt());
    EXPECT_FALSE(m.cpu.interruptsEnabled());
    EXPECT_EQ(m.cpu.reg(0), Lx106::INTERRUPT_RETURN);
    const RunResult r = m.cpu.run(HANDLER_STEPS);
    EXPECT_EQ(r.why, Why::Budget);
    EXPECT_FALSE(m.cpu.inInterrupt()) << "the return is taken in the same run";
    EXPECT_EQ(m.bus.load(DATA, 4), 0xABCDu);
    EXPECT_EQ(m.bus.load(DATA + 4, 4), Lx106::PS_EXCM | 1) << "PS while the handler runs";
    EXPECT_EQ(m.cpu.pc(), pc);
    EXPECT_EQ(m.cpu.reg(2), a2);
    EXPECT_EQ(m.cpu.reg(4), a4);
    EXPECT_EQ(m.cpu.reg(5), 0x1234u);
    EXPECT_EQ(m.cpu.stackPointer(), sp);
    EXPECT_EQ(m.cpu.specialRegister(Lx106::SAR), 3u);
    EXPECT_TRUE(m.cpu.interruptsEnabled());
    ASSERT_EQ(m.cpu.run(3).why, Why::Budget); // and the loop goes on from there
    EXPECT_EQ(m.cpu.reg(2), a2 + 1);
    EXPECT_EQ(m.cpu.reg(4), a4 + 2);
}

TEST(Lx106Interrupts, NestedHandlersUnwindInOrder) {
    Machine m(LOOP);
    m.bus.put(CODE + 0x20, HANDLER);
    m.cpu.setReg(9, DATA);
    ASSERT_EQ(m.cpu.run(3).why, Why::Budget);
    const uint32_t pc = m.cpu.pc(), a2 = m.cpu.reg(2);
    m.cpu.callFromInterrupt(CODE + 0x20, 1);
    ASSERT_EQ(m.cpu.run(3).why, Why::Budget); // the outer handler has a2 = 1 stored and a9 set
    const uint32_t outerPc = m.cpu.pc();
    m.cpu.setReg(9, DATA + 8);
    m.cpu.callFromInterrupt(CODE + 0x20, 2);
    ASSERT_EQ(m.cpu.run(HANDLER_STEPS).why, Why::Budget);
    EXPECT_TRUE(m.cpu.inInterrupt());
    EXPECT_EQ(m.cpu.pc(), outerPc);
    EXPECT_EQ(m.bus.load(DATA + 8, 4), 2u);
    ASSERT_EQ(m.cpu.run(HANDLER_STEPS - 3).why, Why::Budget);
    EXPECT_FALSE(m.cpu.inInterrupt());
    EXPECT_EQ(m.cpu.pc(), pc);
    EXPECT_EQ(m.cpu.reg(2), a2);
    EXPECT_EQ(m.bus.load(DATA, 4), 1u);
}

TEST(Lx106State, InterruptLevelAndExceptionMode) {
    // rsil a3, 3 / break 0, 0
    Machine m(Bytes("\x30\x63\x00\x00\x40\x00", 6));
    EXPECT_TRUE(m.cpu.interruptsEnabled()) << "after reset";
    m.cpu.setSpecialRegister(Lx106::PS, 0x21);
    ASSERT_EQ(m.cpu.run(10).why, Why::Break);
    EXPECT_EQ(m.cpu.reg(3), 0x21u) << "rsil answers the old PS";
    EXPECT_EQ(m.cpu.specialRegister(Lx106::PS), 0x23u);
    EXPECT_FALSE(m.cpu.interruptsEnabled());
    m.cpu.setInterruptsEnabled(true);
    EXPECT_EQ(m.cpu.specialRegister(Lx106::PS), 0x20u);
    EXPECT_TRUE(m.cpu.interruptsEnabled());
    m.cpu.setInterruptsEnabled(false);
    EXPECT_EQ(m.cpu.specialRegister(Lx106::PS) & Lx106::PS_INTLEVEL, 3u);
    m.cpu.setSpecialRegister(Lx106::PS, Lx106::PS_EXCM);
    EXPECT_FALSE(m.cpu.interruptsEnabled()) << "exception mode alone masks them";
    // without windows and rings WOE and RING stay clear
    m.cpu.setSpecialRegister(Lx106::PS, 0xFFFFFFFF);
    EXPECT_EQ(m.cpu.specialRegister(Lx106::PS), 0x00030F3Fu);
}

TEST(Lx106State, RfeReturnsToEpc1AndLeavesExceptionMode) {
    // wsr.epc1 a2 / wsr.ps a4 / rfe / break 0, 0 / break 1, 1
    Machine m(Bytes("\x20\xb1\x13\x40\xe6\x13\x00\x30\x00\x00\x40\x00\x10\x41\x00", 15));
    m.cpu.setReg(2, CODE + 12);
    m.cpu.setReg(4, Lx106::PS_EXCM | 1);
    const RunResult r = m.cpu.run(10);
    EXPECT_EQ(r.why, Why::Break);
    EXPECT_EQ(r.pc, CODE + 12);
    EXPECT_EQ(m.cpu.specialRegister(Lx106::PS), 1u);
}

TEST(Lx106State, SpecialRegisters) {
    // rsr.ccount a3 / nop.n / nop.n / rsr.ccount a4 / wsr.ccount a5 / rsr.ccount a6 / break 0, 0
    Machine m(Bytes("\x30\xea\x03\x3d\xf0\x3d\xf0\x40\xea\x03\x50\xea\x13\x60\xea\x03\x00\x40\x00", 19));
    m.cpu.setReg(5, 1000);
    ASSERT_EQ(m.cpu.run(3).why, Why::Budget);
    ASSERT_EQ(m.cpu.run(10).why, Why::Break); // counting goes on across runs
    EXPECT_EQ(m.cpu.reg(4) - m.cpu.reg(3), 3u) << "one count an instruction";
    EXPECT_EQ(m.cpu.reg(6), 1001u);

    // xsr.excsave1 a3 / xsr.intenable a4 / break 0, 0
    Machine x(Bytes("\x30\xd1\x61\x40\xe4\x61\x00\x40\x00", 9));
    x.cpu.setSpecialRegister(Lx106::EXCSAVE1, 0x11);
    x.cpu.setSpecialRegister(Lx106::INTENABLE, 0x22);
    x.cpu.setReg(3, 0x33);
    x.cpu.setReg(4, 0x44);
    ASSERT_EQ(x.cpu.run(10).why, Why::Break);
    EXPECT_EQ(x.cpu.reg(3), 0x11u);
    EXPECT_EQ(x.cpu.reg(4), 0x22u);
    EXPECT_EQ(x.cpu.specialRegister(Lx106::EXCSAVE1), 0x33u);
    EXPECT_EQ(x.cpu.specialRegister(Lx106::INTENABLE), 0x44u);

    // INTSET and INTCLEAR reach only the software interrupt; the chip
    // model's lines are set whole
    x.cpu.setSpecialRegister(Lx106::INTERRUPT, 0x20);
    x.cpu.setSpecialRegister(Lx106::INTCLEAR, 0xFFFFFFFF);
    EXPECT_EQ(x.cpu.specialRegister(Lx106::INTERRUPT), 0x20u);
}

} // namespace
