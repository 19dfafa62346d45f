// Erasing, reading back and leaving the board.
#include <algorithm>
#include <cstdio>

#include "romlink/flasher/Flasher.h"
#include "romlink/flasher/Hex.h"
#include "romlink/flasher/RomErase.h"

namespace romlink::flasher {
namespace {

// A range of flash must lie within the board's flash (or, unknown, the
// family's largest) before anything is sent.
void check_within(ESPLoader& esp, uint32_t address, uint32_t size, const std::string& what) {
    // Asked on each call. Without an answer the family's largest size is the limit, so a range
    // past a smaller real chip can still pass.
    const std::optional<uint64_t> board = board_flash_size(esp);
    const uint64_t flash = board ? *board : largest_flash(esp);
    // Summed in 64 bits: 0xFFFFF000 + 0x2000 gives 0x100001000 and is refused, where 32 bits would
    // wrap to 0x1000 and pass. An end equal to the flash size is allowed.
    const uint64_t end = uint64_t(address) + size;
    if (end > flash) {
        throw Refused::with(RefusalKind::RegionPastEnd,
                            "Cannot " + what + " " + hex8(address) + " to " + hex8(end) + ": the " +
                                (board ? "board's flash" : "largest flash of the " + esp.CHIP_NAME()) +
                                " ends at " + hex8(flash) + ".",
                            [&](Refused& r) {
                                r.address = address;
                                r.end = end;
                                r.flash_size = flash;
                            });
    }
}

} // namespace

// Takes one of two roads: a loader that can erase gets a single command and needs no size, any
// other is walked through the flash in ROM_ERASE_STEP pieces. Both notices carry size 0 when the
// size is unknown.
void erase_chip(ESPLoader& esp, Listener& listener) {
    const ClockPtr& clock = esp.context().clock;
    const double start = clock->now();
    const std::optional<uint64_t> size = board_flash_size(esp);
    listener.notice(Notice::of(NoticeKind::ChipEraseStarted, 0, 0, size.value_or(0)));
    if (esp.can_erase()) {
        esp.erase_flash();
    } else {
        // The loop below needs the size as its end, so this must be settled before the first flash
        // begin.
        if (!size)
            throw FatalError("The board's flash does not tell its size, so the ROM loader cannot erase it. "
                             "Nothing was erased.");
        // A ROM loader erases at a flash begin before it answers; one begin
        // per step keeps each wait bounded and lets the progress move.
        for (uint64_t offset = 0; offset < *size; offset += ROM_ERASE_STEP) {
            // The last step covers only what is left: a 512 KiB flash (0x80000) takes one step of
            // 0x80000, a 4 MiB flash four full ones.
            const auto step = static_cast<uint32_t>(std::min<uint64_t>(ROM_ERASE_STEP, *size - offset));
            // Sent before the step's erase, so done counts finished steps only and never reaches
            // the total here; the Erased notice marks the end.
            listener.progress({Stage::Erasing, static_cast<uint32_t>(offset), offset, *size});
            esp.flash_begin(step, static_cast<uint32_t>(offset));
        }
    }
    listener.notice(Notice::of(NoticeKind::Erased, 0, 0, size.value_or(0), 0, clock->now() - start));
}

void erase_region(ESPLoader& esp, uint32_t address, uint32_t size, Listener& listener) {
    // Zero passes both remainder tests, so it needs its own. Address 0x1000 with size 0x1800 is
    // refused, since its end 0x2800 lies inside a sector.
    if (address % SECTOR != 0 || size % SECTOR != 0 || size == 0) {
        throw Refused::with(RefusalKind::RegionUnaligned,
                            "The flash is erased by whole 4 KiB sectors: address and size must be multiples "
                            "of 0x1000, and the size more than 0.",
                            [&](Refused& r) {
                                r.address = address;
                                r.end = uint64_t(address) + size;
                            });
    }
    check_within(esp, address, size, "erase");
    const ClockPtr& clock = esp.context().clock;
    const double start = clock->now();
    listener.progress({Stage::Erasing, address, 0, size});
    if (esp.can_erase()) {
        esp.erase_region(address, size);
    } else if (!esp.erase_at_begin_is_inexact()) {
        // No data blocks follow: the begin is sent only for the erase it does.
        esp.flash_begin(size, address);
    } else {
        // This loader's begin may not erase exactly the range asked for, so the plan may add an
        // erase beforehand, gives the main begin its own erase size, and names a sector that is
        // lost all the same.
        const RomErasePlan plan = plan_rom_erase(address, size, std::nullopt, board_flash_size(esp));
        if (plan.pre_erase)
            esp.flash_begin(plan.pre_erase->size, plan.pre_erase->address);
        esp.flash_begin(size, address, false, plan.erase_size);
        if (plan.lost)
            listener.notice(Notice::of(NoticeKind::SectorLost, *plan.lost, address));
    }
    listener.progress({Stage::Erasing, address, size, size});
    listener.notice(Notice::of(NoticeKind::Erased, address, 0, size, 0, clock->now() - start));
}

// Needs no sector alignment, unlike erasing. The link counts from the start of the read, so the
// address is added back: 0x400 bytes into a read at 0x10000 is reported as 0x10400.
Bytes read_flash(ESPLoader& esp, uint32_t address, uint32_t size, Listener& listener) {
    check_within(esp, address, size, "read");
    return esp.read_flash(address, size, [&](uint32_t done, uint32_t total) {
        listener.progress({Stage::Reading, address + done, done, total});
    });
}

// The match is exact, case included; the caller has to deal with an unknown name.
std::optional<After> after_from_name(const std::string& name) {
    if (name == "hard_reset")
        return After::HardReset;
    if (name == "soft_reset")
        return After::SoftReset;
    if (name == "no_reset")
        return After::NoReset;
    if (name == "no_reset_stub")
        return After::NoResetStub;
    return std::nullopt;
}

void finish(ESPLoader& esp, After after, Listener& listener) {
    switch (after) {
    case After::HardReset:
        // A reset by software keeps the boot mode latched at the last
        // hardware reset, which was the loader's: only a reset on the EN
        // line starts the firmware.
        listener.notice(Notice::of(esp.reset_to_firmware() ? NoticeKind::ResetDone : NoticeKind::PressReset));
        return;
    case After::SoftReset:
        esp.soft_reset(false);
        listener.notice(Notice::of(NoticeKind::SoftResetDone));
        return;
    case After::NoReset:
    // Both names end alike here: nothing is sent to reset the chip, and the text follows the
    // loader actually running, so NoResetStub on a ROM loader still reports "rom".
    case After::NoResetStub:
        listener.notice(Notice::of(NoticeKind::Stayed, 0, 0, 0, 0, 0, esp.IS_STUB() ? "stub" : "rom"));
        return;
    }
}

} // namespace romlink::flasher
