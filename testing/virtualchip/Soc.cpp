/*
 * Runs an uploaded program on a processor model and plays the chip around it: memory, registers,
 * ROM functions, UART0 and watchdogs. start() copies the loaded bytes into the memory regions,
 * creates the processor and runs it; receive() then queues host bytes and runs it again, so
 * start() has to come first. Both end in runUntilIdle(), which runs short slices until progress_
 * stays false for several in a row, the sign that the program waits for the host. Memory accesses,
 * ROM calls and UART traffic can set that flag. die() and restart() set stopped_, after which no
 * further slice is run.
 */
#include "Soc.h"

#include <algorithm>

#include "ChipCore.h"
#include "Protocol.h"

namespace vchip {

namespace {
// Instructions between two looks at interrupts, watchdogs and idleness.
constexpr uint64_t kSlice = 4096;
// A program that runs this many slices without changing anything the chip
// can see is waiting (for bytes, for a flag nobody will set).
constexpr int kIdleSlices = 4;
// A program that never waits: it is stuck in a loop that changes memory.
constexpr uint64_t kRunawayInstructions = 4'000'000'000ull;
// Stands in when the timing has no block erase time: with sectorErase at 0.05 s a block then costs
// 0.2 s.
constexpr double kBlockEraseInSectors = 4.0;
// Caps the count that STATUS reports; rx_ itself may hold more.
constexpr std::size_t kUartFifoDepth = 128;

// Least significant byte first: the bytes 34 12 with size 2 give 0x1234.
uint32_t loadLe(const uint8_t* p, unsigned size) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}
void storeLe(uint8_t* p, uint32_t v, unsigned size) {
    for (unsigned i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

// The processor is not made here because makeCpu() is virtual, and a call from this constructor
// could not reach the subclass.
Soc::Soc(ChipCore& core, std::vector<AddressRange> resident, uint32_t entry)
    : core_(core), resident_(std::move(resident)), entry_(entry), wire_(core) {}

Soc::~Soc() = default;

// The copy goes around store(), so read-only and word-only regions can be filled byte by byte. A
// byte that no region covers is skipped.
void Soc::start() {
    // What the ROM loader stored goes into the chip's memories.
    for (const auto& [addr, byte] : core_.ram())
        if (MemoryRegion* r = regionAt(addr, 1))
            (*r->bytes)[r->offset + (addr - r->start)] = static_cast<uint8_t>(byte);
    cpu_ = makeCpu();
    cpu_->setTrapRange(romStart_, romEnd_);
    cpu_->reset(entry_, 0);
    // The ROM jumps into the stub with its own interrupts on.
    cpu_->setInterruptsEnabled(true);
    // The periods count from the program's start: started at 5 s with a period of 2 s, a watchdog
    // bites at 7 s, however long the upload took.
    for (auto& w : watchdogs_)
        w->lastFeed = chipTime();
    runUntilIdle();
}

// The returned reference stays valid when more watchdogs are added, because growing the vector
// moves the pointers and not the objects.
Watchdog& Soc::addWatchdog(const std::string& name, double period) {
    watchdogs_.push_back(std::make_unique<Watchdog>(Watchdog{name, true, 0, period}));
    return *watchdogs_.back();
}

void Soc::feedWatchdog(Watchdog& w) {
    w.lastFeed = chipTime();
}

double Soc::chipTime() const {
    return core_.chipTime();
}

void Soc::spend(double seconds) {
    core_.spend(seconds);
}

// ------------------------------------------------------------------ wire

void Soc::receive(const Bytes& bytes) {
    if (stopped_)
        return;
    core_.catchUp();
    // A watchdog that ran out while the program was idle must bite before these bytes count, or
    // the program could answer after its own reset.
    checkWatchdogs(chipTime());
    if (stopped_)
        return;
    // The decoder is a member, so a frame that arrives in pieces is completed by a later call. The
    // program's FIFO gets bytes only once their packet is whole.
    std::vector<Bytes> packets;
    input_.feed(bytes, packets);
    for (const Bytes& packet : packets) {
        // A change-baud request carries the new and the old rate as two words after the header.
        // They are noted here, whatever the program does with the request.
        if (packet.size() >= kHeaderSize + 8 && packet[0] == 0x00 && static_cast<uint8_t>(packet[1]) == 0x0F)
            noteChangeBaud(le32(packet, kHeaderSize), le32(packet, kHeaderSize + 4));
        const Bytes framed = slipEncode(wire_.inbound(packet, reading_));
        rx_.insert(rx_.end(), framed.begin(), framed.end());
    }
    // This comes before runUntilIdle() so that neither the program nor deliverInterrupts() sees
    // the bytes first while the ROM's handler would still take them.
    if (romReceiveInterruptLive() && cpu_->interruptsEnabled())
        romDrainsReceive();
    runUntilIdle();
}

// An empty FIFO reads as 0 without noting progress here, so a program that polls it can still be
// found idle.
uint8_t Soc::popRx() {
    if (rx_.empty())
        return 0;
    const uint8_t c = rx_.front();
    rx_.pop_front();
    noteProgress();
    return c;
}

void Soc::transmit(uint8_t byte) {
    wire_.outbound(&byte, 1);
    noteProgress();
}

// Reading the FIFO address consumes a byte; the other registers are computed from the queue and
// the enable mask. With bytes waiting the raw bits are 0x103, and the initial mask 0x101 leaves
// 0x101 in INT_ST.
std::optional<uint32_t> Soc::readUart0(uint32_t addr) {
    switch (addr) {
    case 0x60000000: // FIFO
        return popRx();
    case 0x60000004: // INT_RAW
        return uartRawInterrupts();
    case 0x60000008: // INT_ST
        return uartRawInterrupts() & uartIntEna_;
    case 0x6000000C: // INT_ENA
        return uartIntEna_;
    case 0x6000001C: // STATUS: the receive count, an empty transmit FIFO
        return static_cast<uint32_t>(std::min<std::size_t>(rxCount(), kUartFifoDepth));
    default:
        return std::nullopt;
    }
}

bool Soc::writeUart0(uint32_t addr, uint32_t value) {
    switch (addr) {
    case 0x60000000:
        transmit(static_cast<uint8_t>(value));
        return true;
    case 0x6000000C:
        uartIntEna_ = value;
        return true;
    case 0x60000010: // INT_CLR: the bits follow the FIFO's level
        return true;
    default:
        return false;
    }
}

void Soc::romDrainsReceive() {
    // The bytes go into the ROM's buffer, which nobody reads any more: the
    // stub never sees them.
    romBuffers(Bytes(rx_.begin(), rx_.end()));
    rx_.clear();
}

// ------------------------------------------------------------------ running

void Soc::runUntilIdle() {
    // Counts the instructions of this call alone, so new input from the host starts a new runaway
    // budget.
    uint64_t total = 0;
    int quiet = 0;
    while (!stopped_ && core_.mode() == Mode::Stub) {
        deliverInterrupts();
        if (stopped_)
            break;
        if (romReceiveInterruptLive() && cpu_->interruptsEnabled() && !rx_.empty())
            romDrainsReceive();
        // Cleared after the interrupt and ROM work above, so that just the slice itself decides
        // whether the program is idle. The new slice number also ages the entries in touched_.
        progress_ = false;
        ++slice_;
        const cpu::RunResult r = cpu_->run(kSlice);
        total += r.executed;
        // One instruction is charged as one clock cycle: 4096 of them at 80 MHz take 51.2
        // microseconds. The test for a positive clock also guards the division.
        if (cpuHz() > 0 && core_.config().timing.cpuInstructionsTakeTime)
            spend(double(r.executed) / cpuHz());
        // This stands before the look at the stop reason, so a watchdog that runs out in the same
        // slice as a fault is what gets reported.
        checkWatchdogs(chipTime());
        if (stopped_)
            break;
        switch (r.why) {
        case cpu::RunResult::Why::Budget:
        case cpu::RunResult::Why::Stopped:
            break;
        case cpu::RunResult::Why::Fault:
            die("bus fault at " + hex32(r.faultAddr) + " (pc " + hex32(r.pc) + "): " + r.detail);
            return;
        case cpu::RunResult::Why::Illegal:
            die("illegal instruction " + hex32(r.faultAddr) + " at pc " + hex32(r.pc));
            return;
        case cpu::RunResult::Why::Break:
            die("the program stopped at a break or an exception at pc " + hex32(r.pc) +
                (r.detail.empty() ? "" : ": " + r.detail));
            return;
        }
        if (stopped_ || core_.mode() != Mode::Stub)
            return;
        // One slice with progress starts the count again. Four quiet ones, up to 16384
        // instructions, end the run with the processor state kept for the next receive().
        quiet = progress_ ? 0 : quiet + 1;
        if (quiet >= kIdleSlices) {
            return; // waiting for the host
        }
        if (total > kRunawayInstructions) {
            die("the program ran " + std::to_string(total) + " instructions without waiting");
            return;
        }
    }
}

// Runs no instructions: for an idle program, passing time matters only to the watchdogs.
void Soc::advanceTo(double t) {
    if (!stopped_)
        checkWatchdogs(t);
}

// The earliest deadline among the running watchdogs, or nothing when none runs. Feeds at 1 s and 2
// s with periods of 5 s and 3 s give 5 s.
std::optional<double> Soc::nextEventTime() const {
    std::optional<double> next;
    if (stopped_)
        return next;
    for (const auto& w : watchdogs_)
        if (w->running && (!next || w->lastFeed + w->period < *next))
            next = w->lastFeed + w->period;
    return next;
}

// A deadline that is exactly reached counts as missed, so advancing to the time nextEventTime()
// gave does make the watchdog bite. The first one found restarts the chip, which ends the search.
void Soc::checkWatchdogs(double t) {
    for (const auto& w : watchdogs_) {
        if (!w->running || t < w->lastFeed + w->period)
            continue;
        restart(false, "the " + w->name + " reset the chip: the program ran " + std::to_string(w->period) +
                           " s without turning it off or feeding it");
        return;
    }
}

// Does not ask the processor to stop, so a caller inside a running slice has to do that itself, as
// romCall() does.
void Soc::die(const std::string& why) {
    stopped_ = true;
    core_.halt(why);
}

void Soc::restart(bool intoFirmware, const std::string& why) {
    stopped_ = true;
    core_.noteRestart(why);
    // The straps latched at the last hardware reset decide, and those said
    // "download": the loader again, unless told the firmware boots.
    core_.scheduleReboot(intoFirmware ? Mode::Firmware : Mode::Rom, true);
    // A restart can come from inside a slice, where the processor must not run on to the end of
    // its budget. Before start() there is no processor to stop.
    if (cpu_)
        cpu_->requestStop();
}

// ------------------------------------------------------------------ bus

MemoryRegion* Soc::regionAt(uint32_t addr, unsigned size) {
    // Consecutive accesses tend to hit the same region, so the last one is tried first. The
    // pointer leads into regions_, so all regions must be added before the first access: growth of
    // the vector would leave it dangling.
    if (lastRegion_ && lastRegion_->contains(addr, size))
        return lastRegion_;
    for (MemoryRegion& r : regions_)
        if (r.contains(addr, size))
            return lastRegion_ = &r;
    return nullptr;
}

bool Soc::inPeripherals(uint32_t addr) const {
    return std::any_of(peripherals_.begin(), peripherals_.end(),
                       [&](const AddressRange& r) { return r.contains(addr, 4); });
}

uint32_t Soc::load(uint32_t addr, unsigned size) {
    if (MemoryRegion* r = regionAt(addr, size)) {
        if (r->wordOnly && (size != 4 || addr % 4))
            throw cpu::BusFault(cpu::BusFault::Kind::Load, addr, size,
                                std::to_string(size) + "-byte load from " + r->name +
                                    ", which takes words only");
        noteAccess(addr, false);
        return loadLe(r->bytes->data() + r->offset + (addr - r->start), size);
    }
    // Regions were tried first, so ROM data mapped as a region answers with its bytes. The rest of
    // the ROM reads as 0, apart from the word that tells the chip family.
    if (addr >= romStart_ && addr < romEnd_)
        return addr == kDetectMagicAddr ? core_.profile().detectMagic : 0;
    if (inPeripherals(addr)) {
        if (addr % 4 || size != 4)
            throw cpu::BusFault(cpu::BusFault::Kind::Load, addr, size,
                                "a register read that is not a whole word");
        uint32_t value;
        // The family's own registers take precedence; the shared register model answers for what
        // is left.
        if (std::optional<uint32_t> special = readPeripheral(addr))
            value = *special;
        else if (auto it = peripheralMemory_.find(addr); it != peripheralMemory_.end())
            value = it->second;
        else
            value = core_.registers().read(addr);
        // A first read or a changed value is progress, the same value again is not. A loop that
        // polls a status of 0 thus becomes idle, and the read that returns 1 wakes the count.
        auto [it, fresh] = lastPeripheralRead_.try_emplace(addr, value);
        if (fresh || it->second != value)
            noteProgress();
        it->second = value;
        return value;
    }
    throw cpu::BusFault(cpu::BusFault::Kind::Load, addr, size, "nothing on this chip answers there");
}

void Soc::store(uint32_t addr, uint32_t value, unsigned size) {
    if (MemoryRegion* r = regionAt(addr, size)) {
        if (r->readOnly)
            throw cpu::BusFault(cpu::BusFault::Kind::Store, addr, size,
                                "a store into " + r->name + ", which the mask ROM still uses");
        if (r->wordOnly && (size != 4 || addr % 4))
            throw cpu::BusFault(cpu::BusFault::Kind::Store, addr, size,
                                std::to_string(size) + "-byte store into " + r->name +
                                    ", which takes words only");
        if (romReceiveInterruptLive() && inRomReceiveMemory(addr))
            throw cpu::BusFault(
                cpu::BusFault::Kind::Store, addr, size,
                "a store into the ROM's UART receive buffer while the ROM's receive interrupt "
                "is still enabled");
        uint8_t* p = r->bytes->data() + r->offset + (addr - r->start);
        // Compares just the bytes being stored: 0x1234 stored as one byte is compared as 0x34.
        // Size 4 is handled apart because shifting a 32-bit value by 32 is undefined.
        const bool changed = loadLe(p, size) != (size == 4 ? value : value & ((1u << (8 * size)) - 1));
        if (changed)
            storeLe(p, value, size);
        noteAccess(addr, changed);
        return;
    }
    if (inPeripherals(addr)) {
        if (addr % 4 || size != 4)
            throw cpu::BusFault(cpu::BusFault::Kind::Store, addr, size,
                                "a register write that is not a whole word");
        // Counts even when the value is the same as before, since a register write can have an
        // effect each time.
        noteProgress();
        if (writePeripheral(addr, value))
            return;
        core_.registers().write(addr, value, 0xFFFFFFFFu);
        return;
    }
    throw cpu::BusFault(cpu::BusFault::Kind::Store, addr, size,
                        addr >= romStart_ && addr < romEnd_ ? "a store into the mask ROM"
                                                            : "nothing on this chip answers there");
}

void Soc::noteAccess(uint32_t addr, bool changed) {
    // The slot is the word address modulo the table size, which must stay a power of two for the
    // mask to work. Address 0x1006 belongs to word 0x1004 and slot 1025. Words 16 KiB apart share
    // a slot and push each other out, which makes a program look busy, not idle.
    Touched& s = touched_[(addr >> 2) & (touched_.size() - 1)];
    // Known means touched in this slice or the one before. slice_ starts at 2 so that the empty
    // entries, with slice 0, do not make address 0 look known.
    const bool known = s.addr == (addr & ~3u) && s.slice + 1 >= slice_;
    if (changed || !known)
        noteProgress();
    s = {addr & ~3u, slice_};
}

// Has its own cached region, so that data accesses between instructions do not displace it.
// Fetches note no progress, or a waiting loop could look busy just by running.
uint32_t Soc::fetch(uint32_t addr, unsigned size) {
    if (lastCode_ && lastCode_->contains(addr, size))
        return loadLe(lastCode_->bytes->data() + lastCode_->offset + (addr - lastCode_->start), size);
    for (MemoryRegion& r : regions_)
        if (r.code && r.contains(addr, size)) {
            lastCode_ = &r;
            return loadLe(r.bytes->data() + r.offset + (addr - r.start), size);
        }
    throw cpu::BusFault(cpu::BusFault::Kind::Fetch, addr, size, "no instructions can be fetched there");
}

bool Soc::romCall(cpu::Cpu& cpu) {
    auto it = rom_.find(cpu.pc());
    if (it == rom_.end()) {
        die("the program called the mask ROM at " + hex32(cpu.pc()) +
            ", a function this board does not know");
        cpu.requestStop();
        return true;
    }
    // Noted for every known function, so a program that keeps calling the ROM is not taken for
    // idle.
    noteProgress();
    it->second(cpu);
    return true;
}

// ------------------------------------------------------------------ ROM memory and flash

Bytes Soc::readMemory(uint32_t addr, uint32_t n) {
    // The region is looked up for each byte, so a range may run across adjoining regions. These
    // accesses do not go through load() and leave the idle bookkeeping alone.
    Bytes out(n, '\0');
    for (uint32_t i = 0; i < n; ++i) {
        MemoryRegion* r = regionAt(addr + i, 1);
        if (!r)
            throw cpu::BusFault(cpu::BusFault::Kind::Load, addr + i, 1, "a ROM function read outside memory");
        out[i] = static_cast<char>((*r->bytes)[r->offset + (addr + i - r->start)]);
    }
    return out;
}

void Soc::writeMemory(uint32_t addr, const Bytes& bytes) {
    // A fault part of the way through leaves the earlier bytes written.
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        MemoryRegion* r = regionAt(addr + i, 1);
        if (!r || r->readOnly)
            throw cpu::BusFault(cpu::BusFault::Kind::Store, addr + i, 1,
                                "a ROM function wrote outside free memory");
        (*r->bytes)[r->offset + (addr + i - r->start)] = static_cast<uint8_t>(bytes[i]);
    }
}

// Returns 0 when done and 1 when refused, as the other flash routines here do. Alignment covers
// address, length and buffer alike.
int Soc::romFlashRead(uint32_t addr, uint32_t buf, uint32_t n, bool wordAligned) {
    if (wordAligned && (addr % 4 || n % 4 || buf % 4))
        return 1;
    // Without attached flash the read still succeeds, and before any range check, so the program
    // gets FF bytes and no error.
    if (!flashAttached_) {
        writeMemory(buf, Bytes(n, '\xFF')); // the flash pins are not driven: all ones
        return 0;
    }
    if (!core_.flash().contains(addr, n))
        return 1;
    writeMemory(buf, core_.flash().read(addr, n));
    // Reading is charged at the MD5 rate: 256 KiB costs a quarter of md5PerMiB.
    spend(n / double(1 << 20) * core_.config().timing.md5PerMiB);
    return 0;
}

int Soc::romFlashWrite(uint32_t addr, uint32_t buf, uint32_t n, bool wordAligned) {
    if (wordAligned && (addr % 4 || n % 4 || buf % 4))
        return 1;
    // Unlike a read, a write without attached flash is refused.
    if (!flashAttached_ || !core_.flash().contains(addr, n))
        return 1;
    core_.flash().program(addr, readMemory(buf, n));
    return 0;
}

int Soc::romEraseSector(uint32_t sector) {
    if (!flashAttached_ || sector >= core_.flash().size() / kSectorSize)
        return 1;
    core_.flash().eraseCovering(sector * kSectorSize, kSectorSize);
    spend(core_.config().timing.sectorErase);
    return 0;
}

int Soc::romEraseBlock(uint32_t block) {
    // The index is checked before it is multiplied, so the product stays below the flash size.
    // With 4 MiB there are 64 blocks and 63 is the last one accepted.
    if (!flashAttached_ || block >= core_.flash().size() / 0x10000u)
        return 1;
    core_.flash().eraseCovering(block * 0x10000u, 0x10000u);
    const Timing& t = core_.config().timing;
    spend(t.blockErase > 0 ? t.blockErase : kBlockEraseInSectors * t.sectorErase);
    return 0;
}

int Soc::romEraseChip() {
    if (!flashAttached_)
        return 1;
    core_.flash().eraseAll();
    const Timing& t = core_.config().timing;
    // At 2 s per MiB a 4 MiB chip takes 8 s. Without such a rate the time is that of erasing every
    // sector singly.
    spend(t.chipErasePerMiB > 0 ? t.chipErasePerMiB * core_.flash().size() / double(1 << 20)
                                : core_.flash().size() / kSectorSize * t.sectorErase);
    return 0;
}

} // namespace vchip
