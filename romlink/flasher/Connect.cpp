// Connecting for flash work: one policy for every front end.
#include <algorithm>

#include "romlink/flasher/Flasher.h"
#include "romlink/image/ChipFormats.h"

namespace romlink::flasher {
namespace {

// The detection table's class for a chip name or key given by the user.
const ChipClass& named_class(const std::string& chip) {
    const image::ChipFormat* format = image::find_chip_format(chip);
    if (format) {
        for (const ChipClass& cls : ESPLoader::detection_table())
            if (image::find_chip_format(cls.chip_name) == format)
                return cls;
        throw FatalError(format->name + " is not supported by this build of romlink.");
    }
    std::string known;
    for (const ChipClass& cls : ESPLoader::detection_table())
        known += (known.empty() ? "" : ", ") + cls.chip_name;
    throw FatalError("This build knows no chip \"" + chip + "\"; it knows " + known + ".");
}

void connected(ESPLoader& esp, Listener& listener) {
    listener.notice(Notice::of(NoticeKind::Connected, 0, 0, 0, 0, 0, esp.get_chip_description()));
}

// The ROM loader answers for its flash only once it is attached; told the
// detected size, it writes up to the end of the flash.
LoaderPtr ready_rom(LoaderPtr rom) {
    rom->flash_spi_attach(0);
    if (std::optional<uint64_t> size = board_flash_size(*rom))
        rom->flash_set_parameters(static_cast<uint32_t>(*size));
    return rom;
}

// Resets the chip into its ROM loader again after something else (a stub
// that never greeted) took it over.
LoaderPtr reset_into_rom(const ESPLoader& old, const ConnectOptions& options) {
    const SerialPortPtr& port = old.shared_port();
    const LinkContext& link = old.context();
    const bool trace = old.trace_enabled();
    const std::string chip = old.CHIP_NAME();
    ConnectOptions again = options;
    again.chip = chip;
    // The old object lets go of the port first; the port stays open.
    return [&] {
        const ChipClass& cls = named_class(chip);
        LoaderPtr rom = cls.construct(port, ESPLoader::ESP_ROM_BAUD, trace, link);
        rom->connect(again.before == "no_reset_no_sync" ? "no_reset" : again.before, again.attempts);
        return rom;
    }();
}

} // namespace

LoaderPtr open_loader(const PortOpener& open, const ConnectOptions& options, LinkContext link,
                      Listener& listener) {
    const LinkEventFn events = link.events;
    link.events = [events, &listener](LinkEvent event) {
        if (events)
            events(event);
        if (event == LinkEvent::NoLineControl)
            listener.notice(Notice::of(NoticeKind::ResetByHand));
    };
    const int baud = std::min(ESPLoader::ESP_ROM_BAUD, options.baud);
    LoaderPtr esp;
    if (options.chip == "auto") {
        esp = ESPLoader::detect_chip(open(), baud, options.before, options.trace, options.attempts, link);
    } else {
        const ChipClass& cls = named_class(options.chip);
        esp = cls.construct(open(), baud, options.trace, link);
        esp->connect(options.before, options.attempts);
    }
    connected(*esp, listener);
    return esp;
}

LoaderPtr prepare_for_flash(LoaderPtr rom, const PortOpener& open, const ConnectOptions& options,
                            Listener& listener) {
    const int detect_baud = rom->port().baudRate();
    const bool want_stub = options.use_stub && !rom->secure_download_mode && !rom->IS_STUB();
    const StubImagePtr image = want_stub ? rom->STUB_CODE() : nullptr;
    if (want_stub && !(image && rom->STUB_CLASS()))
        listener.notice(Notice::of(NoticeKind::NoStubInBuild, 0, 0, 0, 0, 0, rom->CHIP_NAME()));
    if (image && rom->STUB_CLASS()) {
        LoaderPtr stub;
        try {
            stub = rom->run_stub(image);
        } catch (const FatalError& e) {
            // Whatever started instead of the stub holds the chip: reset it
            // into its ROM loader again, on the same port.
            const std::string why = e.what();
            LoaderPtr old = std::move(rom);
            rom = reset_into_rom(*old, options);
            old.reset();
            listener.notice(Notice::of(NoticeKind::StubDidNotStart, 0, 0, 0, 0, 0, why));
        }
        if (stub) {
            if (options.baud == detect_baud)
                return stub;
            try {
                stub->change_baud(options.baud);
                // One short request proves the link at the new rate.
                stub->read_reg(stub->CHIP_DETECT_MAGIC_REG_ADDR(), BAUD_CHECK_TIMEOUT);
                return stub;
            } catch (const FatalError& e) {
                // Some converters or cables do not carry the higher rate.
                // Start again from the reset and stay at the ROM's rate:
                // slower, but it works.
                listener.notice(Notice::of(NoticeKind::BaudFailed, 0,
                                           static_cast<uint32_t>(ESPLoader::ESP_ROM_BAUD), 0, options.baud, 0,
                                           e.what()));
            }
            const LinkContext link = stub->context();
            stub.reset();
            rom.reset(); // the last holder of the port lets it go, so it can be opened again
            ConnectOptions slower = options;
            slower.baud = ESPLoader::ESP_ROM_BAUD;
            rom = open_loader(open, slower, link, listener);
            return rom->run_stub(image);
        }
    }
    if (options.baud != detect_baud) {
        if (rom->can_change_baud())
            rom->change_baud(options.baud);
        else
            listener.notice(Notice::of(NoticeKind::RomKeepsBaud, 0, 0, 0, options.baud, 0, rom->CHIP_NAME()));
    }
    return ready_rom(std::move(rom));
}

LoaderPtr connect(const PortOpener& open, const ConnectOptions& options, LinkContext link,
                  Listener& listener) {
    return prepare_for_flash(open_loader(open, options, std::move(link), listener), open, options, listener);
}

} // namespace romlink::flasher
