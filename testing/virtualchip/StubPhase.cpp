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

    static void tx(void* ctx, const uint8_t* bytes, uint32_t n) { self(ctx).transmit(bytes, n); }
    static int flashRead(void* ctx, uint32_t addr, void* buf, uint32_t n) {
        ChipCore& c = chip(ctx);
        if (!c.flash().contains(addr, n))
            return 1;
        const Bytes bytes = c.flash().read(addr, n);
        std::memcpy(buf, bytes.data(), n);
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
    static int eraseSector(void* ctx, uint32_t sector) {
        ChipCore& c = chip(ctx);
        if (!c.flash().contains(sector * kSectorSize, kSectorSize))
            return 1;
        c.flash().eraseCovering(sector * kSectorSize, kSectorSize);
        c.spend(c.config().timing.sectorErase);
        return 0;
    }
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
    static void reboot(void* ctx) { chip(ctx).scheduleReboot(Mode::Firmware, true); }
    static int ramWrite(void* ctx, uint32_t addr, const uint8_t* bytes, uint32_t n) {
        StubPhase& s = self(ctx);
        const auto& ram = s.core_.profile().ram;
        const bool inRam =
            std::any_of(ram.begin(), ram.end(), [&](const AddressRange& r) { return r.contains(addr, n); });
        const bool overStub = std::any_of(s.resident_.begin(), s.resident_.end(), [&](const AddressRange& r) {
            return addr < r.end && uint64_t(addr) + n > r.start;
        });
        if (!inRam || overStub)
            return 1;
        for (uint32_t i = 0; bytes && i < n; ++i)
            s.core_.ram()[addr + i] = static_cast<char>(bytes[i]);
        return 0;
    }
    // Jumping into a loaded program: nothing this board can run.
    static void ramRun(void* ctx, uint32_t) { chip(ctx).setMode(Mode::Halted); }
};

StubPhase::StubPhase(ChipCore& core, std::vector<AddressRange> resident)
    : core_(core), resident_(std::move(resident)), hal_(std::make_unique<stub_hal>()),
      stub_(std::make_unique<stub>()) {
    stub_hal& h = *hal_;
    h = stub_hal{};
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
    h.run_user_code = core_.profile().stubRunsUserCode ? &Hal::runUserCode : nullptr;
    h.reboot = &Hal::reboot;
    h.ram_write = &Hal::ramWrite;
    h.ram_run = &Hal::ramRun;
    h.block_max = core_.stubFlashBlockMax();
    core_.registers().setFlashAttached(true);
    core_.spend(core_.config().timing.stubStart);
    stub_start(stub_.get(), hal_.get(), core_.flash().size(), static_cast<uint32_t>(core_.uartBaud()));
}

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

// The board's test hooks look at each whole request on its way in.
void StubPhase::feed(const Bytes& packet) {
    Bytes toCore = packet;
    const bool request = packet.size() >= kHeaderSize && packet[0] == 0x00 && !stub_->read.active;
    if (request) {
        const Faults& faults = core_.config().faults;
        core_.recordCommand(static_cast<uint8_t>(packet[1]), packet.substr(kHeaderSize));
        if (faults.echoRequests)
            core_.sendPacket(packet);
        const auto& refusal = faults.refuseBlock;
        if (refusal && refusal->opcode == static_cast<uint8_t>(packet[1]) &&
            packet.size() >= kHeaderSize + 8 && le32(packet, kHeaderSize + 4) == refusal->seq)
            toCore[4] = static_cast<char>(toCore[4] ^ 0xFF); // the block arrives damaged: checksum refusal
    }
    const Bytes framed = slipEncode(toCore);
    stub_rx(stub_.get(), reinterpret_cast<const uint8_t*>(framed.data()),
            static_cast<uint32_t>(framed.size()));
    stub_poll(stub_.get());
}

void StubPhase::transmit(const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(bytes[i]);
        txFrame_.push_back(c);
        if (c == '\xC0' && txFrame_.size() > 1) {
            Bytes frame;
            frame.swap(txFrame_);
            emitFrame(frame);
        } else if (c == '\xC0') {
            txFrame_.assign(1, c);
        }
    }
}

// Each frame goes out as soon as the core closes it, so an answer leaves
// before the flash work that follows it.
void StubPhase::emitFrame(const Bytes& frame) {
    const Faults& faults = core_.config().faults;
    const bool greeting = !greeted_;
    greeted_ = true;
    const bool touched = (greeting && faults.greeting) || faults.failOpcode || faults.extraResponses > 0 ||
                         !faults.garbageBeforeResponse.empty();
    if (!touched) {
        core_.sendRaw(frame, core_.uartBaud());
        return;
    }
    std::vector<Bytes> packets;
    SlipDecoder decoder;
    decoder.feed(frame, packets);
    for (Bytes& packet : packets) {
        if (greeting) {
            core_.sendPacket(faults.greeting.value_or(packet));
            continue;
        }
        const bool response = packet.size() >= kHeaderSize + 2 && packet[0] == 0x01;
        if (!response) {
            core_.sendPacket(packet);
            continue;
        }
        if (faults.failOpcode && static_cast<uint8_t>(packet[1]) == *faults.failOpcode &&
            packet[packet.size() - 2] == 0) {
            packet[packet.size() - 2] = 1;
            packet[packet.size() - 1] = static_cast<char>(faults.failError ? faults.failError : 0x06);
        }
        for (int i = 0; i < faults.extraResponses; ++i)
            core_.sendPacket(Bytes("\x01\x08\x02\x00\x00\x00\x00\x00\x00\x00", 10));
        if (!faults.garbageBeforeResponse.empty())
            core_.sendRaw(faults.garbageBeforeResponse, core_.uartBaud());
        core_.sendPacket(packet);
    }
}

} // namespace vchip
