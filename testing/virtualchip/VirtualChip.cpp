/*
 * Gives test code a locked view of the simulated board. Almost every method takes the mutex shared
 * with the host port, then reads or changes the one ChipCore and returns its result by value, so
 * callers hold no reference into state that another thread may change. The mutex is not recursive,
 * so a method here must not call another locking method while it holds the lock. Methods whose
 * answer depends on the time that has passed first advance the core to its clock's present.
 */
#include "VirtualChip.h"

#include "ChipCore.h"
#include "HostPort.h"
#include "Loader.h"
#include "StubHooks.h"

namespace vchip {

// The port is built from the mutex and the core, so those two members must stay declared before
// port_ in the class.
VirtualChip::VirtualChip(Config config, romlink::ClockPtr clock)
    : mutex_(std::make_shared<std::mutex>()),
      core_(std::make_shared<ChipCore>(std::move(config), std::move(clock))),
      port_(std::make_shared<HostPort>(mutex_, core_)) {}

VirtualChip::~VirtualChip() = default;

// Needs no lock, since port_ is set in the constructor and not reassigned. Each call hands out the
// same port.
std::shared_ptr<romlink::SerialPort> VirtualChip::hostPort() {
    return port_;
}

Mode VirtualChip::mode() const {
    const auto lock = locked();
    // Changes that fall due with time, such as a scheduled reboot, have to be applied before the
    // mode is read. The method can be const because it moves the core through a pointer.
    core_->advanceTo(core_->now());
    return core_->mode();
}

Bytes VirtualChip::flash() const {
    const auto lock = locked();
    return core_->flash().contents();
}

Bytes VirtualChip::flash(uint32_t offset, uint32_t length) const {
    const auto lock = locked();
    return core_->flash().read(offset, length);
}

uint32_t VirtualChip::flashSize() const {
    const auto lock = locked();
    return core_->flash().size();
}

std::vector<ByteRange> VirtualChip::eraseLog() const {
    const auto lock = locked();
    return core_->flash().eraseLog();
}

int VirtualChip::uartBaud() const {
    const auto lock = locked();
    core_->advanceTo(core_->now());
    return core_->uartBaud();
}

bool VirtualChip::dtr() const {
    const auto lock = locked();
    return core_->dtr();
}

bool VirtualChip::rts() const {
    const auto lock = locked();
    return core_->rts();
}

bool VirtualChip::enHigh() const {
    const auto lock = locked();
    return core_->enHigh();
}

bool VirtualChip::gpio0Low() const {
    const auto lock = locked();
    return core_->gpio0Low();
}

std::vector<std::pair<double, std::pair<bool, bool>>> VirtualChip::lineLog() const {
    const auto lock = locked();
    std::vector<std::pair<double, std::pair<bool, bool>>> out;
    // LineEvent is only declared in the public header, so each event is turned into plain pairs:
    // time 0.5 with DTR on and RTS off becomes (0.5, (true, false)).
    for (const LineEvent& e : core_->lineLog())
        out.push_back({e.time, {e.dtr, e.rts}});
    return out;
}

int VirtualChip::syncCount() const {
    const auto lock = locked();
    return core_->syncCount();
}

int VirtualChip::commandCount() const {
    const auto lock = locked();
    return static_cast<int>(core_->commands().size());
}

int VirtualChip::commandCount(uint8_t opcode) const {
    const auto lock = locked();
    int n = 0;
    for (const CommandRecord& c : core_->commands())
        n += c.opcode == opcode;
    return n;
}

std::vector<uint8_t> VirtualChip::opcodes() const {
    const auto lock = locked();
    std::vector<uint8_t> out;
    for (const CommandRecord& c : core_->commands())
        out.push_back(c.opcode);
    return out;
}

std::vector<Bytes> VirtualChip::commandData(uint8_t opcode) const {
    const auto lock = locked();
    std::vector<Bytes> out;
    for (const CommandRecord& c : core_->commands())
        if (c.opcode == opcode)
            out.push_back(c.data);
    return out;
}

int VirtualChip::bootCount() const {
    const auto lock = locked();
    core_->advanceTo(core_->now());
    return core_->bootCount();
}

// RAM is kept as a sparse map of single bytes, so each address is looked up by itself. If only
// 0x1001 was written, reading three bytes from 0x1000 gives zero, that byte, zero.
Bytes VirtualChip::ram(uint32_t addr, uint32_t length) const {
    const auto lock = locked();
    Bytes out(length, '\0');
    for (uint32_t i = 0; i < length; ++i) {
        auto it = core_->ram().find(addr + i);
        if (it != core_->ram().end())
            out[i] = it->second;
    }
    return out;
}

std::vector<SpiCommand> VirtualChip::spiCommands() const {
    const auto lock = locked();
    return core_->registers().spiLog();
}

std::vector<RegisterWrite> VirtualChip::registerWrites() const {
    auto lock = locked();
    return core_->registers().writeLog();
}

uint32_t VirtualChip::flashStatus() const {
    const auto lock = locked();
    return core_->flashChip().status();
}

// A value from the stub wins. If no stub is present, or it has not changed the rate yet, the
// answer is what the ROM loader recorded.
std::optional<std::pair<uint32_t, uint32_t>> VirtualChip::lastChangeBaud() const {
    const auto lock = locked();
    const RunningProgram* stub = core_->stubPhase();
    return stub && stub->lastChangeBaud() ? stub->lastChangeBaud() : core_->loader().lastChangeBaud();
}

std::optional<uint32_t> VirtualChip::declaredFlashSize() const {
    const auto lock = locked();
    const RunningProgram* stub = core_->stubPhase();
    // The test is whether the optional holds a value, not whether the size is nonzero, so a stub
    // that declared size 0 still takes precedence over the loader.
    return stub && stub->declaredFlashSize() ? stub->declaredFlashSize()
                                             : core_->loader().declaredFlashSize();
}

Bytes VirtualChip::firmwareInput() const {
    const auto lock = locked();
    return core_->firmware().received();
}

std::map<std::string, Bytes> VirtualChip::storedFiles() const {
    const auto lock = locked();
    return core_->firmware().debugMode().files();
}

std::vector<std::string> VirtualChip::consoleInput() const {
    const auto lock = locked();
    return core_->firmware().debugMode().consoleInput();
}

void VirtualChip::setDebugFaults(const DebugFaults& faults) {
    const auto lock = locked();
    core_->firmware().debugMode().setFaults(faults);
}

DebugFaults VirtualChip::debugFaults() const {
    const auto lock = locked();
    return core_->firmware().debugMode().faults();
}

// The line is silently discarded unless the firmware is running. Time is advanced before the mode
// check, because a reboot falling due by now may start or end the firmware.
void VirtualChip::printLine(const std::string& line, bool lineEnd) {
    const auto lock = locked();
    core_->advanceTo(core_->now());
    if (core_->mode() != Mode::Firmware)
        return;
    core_->catchUp();
    core_->firmware().printLine(line, lineEnd);
}

void VirtualChip::setFaults(const Faults& faults) {
    const auto lock = locked();
    core_->mutableConfig().faults = faults;
    // The flash keeps its own setting for dropped writes, so changing the configuration alone
    // would leave the former one in force.
    core_->flash().dropWritesAt(faults.dropWriteAt);
}

Faults VirtualChip::faults() const {
    const auto lock = locked();
    return core_->config().faults;
}

void VirtualChip::storeFlash(uint32_t offset, const Bytes& bytes) {
    const auto lock = locked();
    core_->flash().store(offset, bytes);
}

void VirtualChip::reset(Mode mode) {
    const auto lock = locked();
    // Any mode other than Rom boots the firmware, Stub and Halted included.
    core_->bootNow(mode == Mode::Rom ? Mode::Rom : Mode::Firmware);
}

std::string VirtualChip::haltReason() const {
    auto lock = locked();
    return core_->haltReason();
}

std::vector<std::string> VirtualChip::restarts() const {
    auto lock = locked();
    return core_->restarts();
}

} // namespace vchip
