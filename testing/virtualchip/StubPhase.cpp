/*
 * Runs the flasher stub's portable C core against the simulated board. The constructor fills a
 * table of C callbacks, Hal, whose context pointer is the StubPhase itself, and then starts the
 * core; from there the core reaches flash, registers, RAM and virtual time through that table.
 * Bytes from the host are cut into packets by receive(), passed through the StubHooks object,
 * framed again and given to the core by feed(). What the core sends leaves by Hal::tx through the
 * same StubHooks object. Callbacks that can fail answer 0 for success and 1 for a range they
 * refuse.
 */
#include "StubPhase.h"

#include <algorithm>
#include <cstring>

#include "ChipCore.h"
#include "Protocol.h"

extern "C" {
#include "stub/core/stub.h"
}

namespace vchip {

namespace {
// A 64 KiB block erase costs a few sector erases, not sixteen, on common NOR
// parts; the board models it so.
constexpr double kBlockEraseInSectors = 4.0;
} // namespace

// The hardware layer: C callbacks into the board.
struct StubPhase::Hal {
    static StubPhase& self(void* ctx) { return *static_cast<StubPhase*>(ctx); }
    static ChipCore& chip(void* ctx) { return self(ctx).core_; }

    static void tx(void* ctx, const uint8_t* bytes, uint32_t n) { self(ctx).wire_.outbound(bytes, n); }
    static int flashRead(void* ctx, uint32_t addr, void* buf, uint32_t n) {
        ChipCore& c = chip(ctx);
        // The range is checked before anything else, so a refused read neither fills buf nor costs
        // virtual time.
        if (!c.flash().contains(addr, n))
            return 1;
        const Bytes bytes = c.flash().read(addr, n);
        std::memcpy(buf, bytes.data(), n);
        // Reading is charged at the MD5 rate in proportion to length: 512 KiB costs half of
        // md5PerMiB. The double divisor keeps reads shorter than 1 MiB from rounding to zero.
        c.spend(n / double(1 << 20) * c.config().timing.md5PerMiB);
        return 0;
    }
    static int flashWrite(void* ctx, uint32_t addr, const void* buf, uint32_t n) {
        ChipCore& c = chip(ctx);
        if (!c.flash().contains(addr, n))
            return 1;
        c.flash().program(addr, Bytes(static_cast<const char*>(buf), n));
        return 0;
    }
    // Takes a sector index, not an address: sector 3 starts at 3 * kSectorSize.
    static int eraseSector(void* ctx, uint32_t sector) {
        ChipCore& c = chip(ctx);
        if (!c.flash().contains(sector * kSectorSize, kSectorSize))
            return 1;
        c.flash().eraseCovering(sector * kSectorSize, kSectorSize);
        c.spend(c.config().timing.sectorErase);
        return 0;
    }
    // Takes the index of a 64 KiB block, so block 2 covers 0x20000 up to but not including
    // 0x30000.
    static int eraseBlock(void* ctx, uint32_t block) {
        ChipCore& c = chip(ctx);
        if (!c.flash().contains(block * 0x10000u, 0x10000u))
            return 1;
        c.flash().eraseCovering(block * 0x10000u, 0x10000u);
        c.spend(kBlockEraseInSectors * c.config().timing.sectorErase);
        return 0;
    }
    static int eraseChip(void* ctx) {
        ChipCore& c = chip(ctx);
        c.flash().eraseAll();
        c.spend(c.flash().size() / kSectorSize * c.config().timing.sectorErase);
        return 0;
    }
    static uint32_t readReg(void* ctx, uint32_t addr) { return chip(ctx).registers().read(addr); }
    static void writeReg(void* ctx, uint32_t addr, uint32_t value, uint32_t mask) {
        chip(ctx).registers().write(addr, value, mask);
    }
    static void delayUs(void* ctx, uint32_t us) { chip(ctx).spend(us / 1e6); }
    static void setBaud(void* ctx, uint32_t baud, uint32_t old) {
        // Recorded ahead of the fault check, so the request stays visible to lastChangeBaud() even
        // when the fault keeps the UART at its former rate.
        self(ctx).lastChangeBaud_ = {baud, old};
        if (!chip(ctx).config().faults.keepsBaudAfterChange)
            chip(ctx).setUartBaud(static_cast<int>(baud));
    }
    static int spiAttach(void* ctx, uint32_t) {
        chip(ctx).registers().setFlashAttached(true);
        return 0;
    }
    static int spiSetParams(void* ctx, const uint32_t params[6]) {
        self(ctx).declaredFlashSize_ = params[1];
        return 0;
    }
    static void runUserCode(void* ctx) { chip(ctx).scheduleReboot(Mode::Firmware, false); }
    // Our stub restarts by a software reset, which keeps the boot mode the
    // straps latched: the loader again, unless the board is told otherwise.
    static void reboot(void* ctx) {
        ChipCore& c = chip(ctx);
        c.scheduleReboot(
            c.config().softwareReset == SoftwareReset::BootsFirmware ? Mode::Firmware : Mode::Rom, true);
    }
    static int ramWrite(void* ctx, uint32_t addr, const uint8_t* bytes, uint32_t n) {
        StubPhase& s = self(ctx);
        const auto& ram = s.core_.profile().ram;
        const bool inRam =
            std::any_of(ram.begin(), ram.end(), [&](const AddressRange& r) { return r.contains(addr, n); });
        // Half-open overlap test. With a resident range 0x1000 to 0x2000, 0x10 bytes at 0xFF0 end
        // exactly at 0x1000 and pass, while 0x11 bytes are refused. The 64-bit sum keeps a write
        // near the top of the address space from wrapping round and seeming to miss.
        const bool overStub = std::any_of(s.resident_.begin(), s.resident_.end(), [&](const AddressRange& r) {
            return addr < r.end && uint64_t(addr) + n > r.start;
        });
        if (!inRam || overStub)
            return 1;
        // A null bytes pointer stores nothing but still returns 0, provided the range passed the
        // checks above.
        for (uint32_t i = 0; bytes && i < n; ++i)
            s.core_.ram()[addr + i] = static_cast<char>(bytes[i]);
        return 0;
    }
    // Jumping into a loaded program: nothing this board can run.
    static void ramRun(void* ctx, uint32_t) { chip(ctx).setMode(Mode::Halted); }
};

StubPhase::StubPhase(ChipCore& core, std::vector<AddressRange> resident)
    : core_(core), resident_(std::move(resident)), hal_(std::make_unique<stub_hal>()),
      stub_(std::make_unique<stub>()), wire_(core) {
    stub_hal& h = *hal_;
    h = stub_hal{};
    // The callbacks cast this pointer back to StubPhase, so the object has to stay at one address
    // for as long as the core can call them.
    h.ctx = this;
    h.tx = &Hal::tx;
    h.flash_read = &Hal::flashRead;
    h.flash_write = &Hal::flashWrite;
    h.flash_erase_sector = &Hal::eraseSector;
    h.flash_erase_block = &Hal::eraseBlock;
    h.flash_erase_chip = &Hal::eraseChip;
    h.read_reg = &Hal::readReg;
    h.write_reg = &Hal::writeReg;
    h.delay_us = &Hal::delayUs;
    h.set_baud = &Hal::setBaud;
    h.spi_attach = &Hal::spiAttach;
    h.spi_set_params = &Hal::spiSetParams;
    // A null entry tells the core that this chip's stub has no way to run user code.
    h.run_user_code = core_.profile().stubRunsUserCode ? &Hal::runUserCode : nullptr;
    h.reboot = &Hal::reboot;
    h.ram_write = &Hal::ramWrite;
    h.ram_run = &Hal::ramRun;
    h.block_max = core_.stubFlashBlockMax();
    core_.registers().setFlashAttached(true);
    core_.spend(core_.config().timing.stubStart);
    // Has to come last: the core greets from inside this call, which already needs the callback
    // table and wire_ in place.
    stub_start(stub_.get(), hal_.get(), core_.flash().size(), static_cast<uint32_t>(core_.uartBaud()));
}

// Defined here because stub and stub_hal are only declared in the header, and unique_ptr needs the
// complete types to delete them.
StubPhase::~StubPhase() = default;

void StubPhase::receive(const Bytes& bytes) {
    std::vector<Bytes> packets;
    input_.feed(bytes, packets);
    for (const Bytes& packet : packets) {
        if (core_.mode() != Mode::Stub)
            break; // the stub left (reboot, user code) halfway through
        feed(packet);
    }
}

void StubPhase::feed(const Bytes& packet) {
    // The decoder removed the framing so that the hooks could work on a whole packet; the core
    // expects a SLIP stream, so the result is encoded again.
    const Bytes framed = slipEncode(wire_.inbound(packet, stub_->read.active));
    stub_rx(stub_.get(), reinterpret_cast<const uint8_t*>(framed.data()),
            static_cast<uint32_t>(framed.size()));
    stub_poll(stub_.get());
}

} // namespace vchip
