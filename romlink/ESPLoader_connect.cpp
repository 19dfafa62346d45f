// From a freshly opened port to a synchronised ROM loader of a known chip
// family: the reset into the loader, the sync exchange, the connection
// attempts, the chip check and detection; and the ways back out of the loader.
#include "romlink/ESPLoader.h"
#include "romlink/chips/ESP32.h"
#include "romlink/chips/ESP32C3.h"
#include "romlink/chips/ESP32S2.h"
#include "romlink/chips/ESP32S3BETA2.h"
#include "romlink/chips/ESP8266.h"
#include "romlink/payload.h"

namespace romlink {
namespace {
constexpr int SYNC_TRIES_PER_ATTEMPT = 5;
// The ROM answers one sync request with eight responses; the first one ends
// the sync command, the others are read and dropped.
constexpr int EXTRA_SYNC_RESPONSES = 7;

const char* const NO_RESET = "no_reset";
const char* const NO_RESET_NO_SYNC = "no_reset_no_sync";

const char* const LINE_CONTROL_WARNING =
    "WARNING: This port cannot drive the DTR and RTS lines, so the board cannot be reset into its "
    "bootloader automatically. Put it into download mode by hand (hold BOOT/GPIO0 low while "
    "resetting it).\n";

Bytes sync_pattern() {
    return Bytes("\x07\x07\x12\x20", 4) + Bytes(32, '\x55');
}

// DTR drives GPIO0 (low = boot into the loader), RTS drives EN (low = held in
// reset), both inverted by the usual auto-reset circuit.
void reset_into_bootloader(ESPLoader& esp, bool esp32r0_delay) {
    esp._setDTR(false); // GPIO0 high
    esp._setRTS(true);  // EN low: chip in reset
    esp.sleep(0.1);
    if (esp32r0_delay)
        esp.sleep(1.2); // revision 0 ESP32s need longer in reset
    esp._setDTR(true);  // GPIO0 low
    esp._setRTS(false); // EN high: the chip starts and samples GPIO0
    if (esp32r0_delay)
        esp.sleep(0.4);
    esp.sleep(0.05);
    esp._setDTR(false); // GPIO0 high again
}

// A detection table entry for a ROM loader class, which names its family
// (NAME) and its detect word (MAGIC_VALUE).
template <class RomClass> ChipClass chip_class() {
    return {RomClass::NAME, RomClass::MAGIC_VALUE,
            [](SerialPortPtr port, int baud, bool trace_enabled, const LinkContext& ctx) -> LoaderPtr {
                return std::make_unique<RomClass>(std::move(port), baud, trace_enabled, ctx);
            }};
}

const ChipClass* chip_class_by_magic(uint32_t magic) {
    for (const ChipClass& cls : ESPLoader::detection_table())
        if (cls.magic_value == magic)
            return &cls;
    return nullptr;
}

// The chip ID a newer ROM puts after the key purposes of its security
// information (the same numbers as the image header's chip ID); nothing
// where the ROM does not answer so. Asked through an ESP32-family loader,
// since only those ROMs know the command.
std::optional<uint32_t> security_chip_id(ESPLoader& detect_loader, int baud, bool trace_enabled) {
    try {
        ESP32C3ROM asker(detect_loader.shared_port(), baud, trace_enabled, detect_loader.context());
        const Bytes info = asker.check_command("get security info", ESPLoader::ESP_GET_SECURITY_INFO).data;
        if (info.size() >= 16)
            return le32_at(info, 12);
    } catch (const FatalError&) {
    } catch (const UnsupportedCommandError&) {
    }
    return std::nullopt;
}

// A family whose image chip ID this is.
LoaderPtr construct_by_chip_id(ESPLoader& detect_loader, uint32_t id, int baud, bool trace_enabled) {
    for (const ChipClass& cls : ESPLoader::detection_table()) {
        LoaderPtr candidate =
            cls.construct(detect_loader.shared_port(), baud, trace_enabled, detect_loader.context());
        if (const auto* family = dynamic_cast<const ESP32ROM*>(candidate.get()))
            if (family->IMAGE_CHIP_ID() >= 0 && uint32_t(family->IMAGE_CHIP_ID()) == id)
                return candidate;
    }
    return nullptr;
}

// detect_chip on a connected plain loader: the family by its magic word,
// else (a later ROM revision may show another word) by the chip ID its
// security information carries.
LoaderPtr detect_on(ESPLoader& detect_loader, int baud, const std::string& connect_mode, bool trace_enabled,
                    int connect_attempts) {
    detect_loader.connect(connect_mode, connect_attempts, /*detecting=*/true);
    detect_loader.console("Detecting chip type...");
    uint32_t magic = 0;
    LoaderPtr inst;
    try {
        magic = detect_loader.read_reg(detect_loader.CHIP_DETECT_MAGIC_REG_ADDR());
        if (const ChipClass* cls = chip_class_by_magic(magic)) {
            inst = cls->construct(detect_loader.shared_port(), baud, trace_enabled, detect_loader.context());
            inst->_post_connect();
            detect_loader.console(" " + inst->CHIP_NAME());
        }
    } catch (const UnsupportedCommandError&) {
        detect_loader.console("\n");
        throw FatalError("Unsupported Command Error received. Probably this means Secure Download Mode is "
                         "enabled, autodetection will not work. Need to manually specify the chip.");
    } catch (...) {
        detect_loader.console("\n");
        throw;
    }
    detect_loader.console("\n");
    if (!inst) {
        const std::optional<uint32_t> id = security_chip_id(detect_loader, baud, trace_enabled);
        if (id)
            inst = construct_by_chip_id(detect_loader, *id, baud, trace_enabled);
        if (inst) {
            inst->_post_connect();
            detect_loader.consolef(
                "WARNING: This chip says it is an %s (chip ID %u), but shows the unknown word "
                "0x%08x at 0x%08x, probably a later ROM revision. Please report the word and "
                "your board's name, so a later version knows it.\n",
                inst->CHIP_NAME(), unsigned(*id), magic, detect_loader.CHIP_DETECT_MAGIC_REG_ADDR());
        }
    }
    if (!inst)
        throw FatalError(
            strformat("Unexpected CHIP magic value 0x%08x. Failed to autodetect chip type. The chip "
                      "or its ROM revision is unknown to this version; please report the word "
                      "0x%08x (read at 0x%08x) and your board's name.",
                      magic, magic, detect_loader.CHIP_DETECT_MAGIC_REG_ADDR()));
    return inst;
}
} // namespace

const std::vector<ChipClass>& ESPLoader::detection_table() {
    // The order is the order of the checks; each family joins with one line.
    static const std::vector<ChipClass> table = {
        chip_class<ESP8266ROM>(),      chip_class<ESP32ROM>(),   chip_class<ESP32S2ROM>(),
        chip_class<ESP32S3BETA2ROM>(), chip_class<ESP32C3ROM>(),
    };
    return table;
}

LoaderPtr ESPLoader::detect_chip(const std::string& port, int baud, const std::string& connect_mode,
                                 bool trace_enabled, int connect_attempts, LinkContext ctx) {
    ESPLoader detect_loader(port, baud, trace_enabled, std::move(ctx));
    return detect_on(detect_loader, baud, connect_mode, trace_enabled, connect_attempts);
}

LoaderPtr ESPLoader::detect_chip(SerialPortPtr port, int baud, const std::string& connect_mode,
                                 bool trace_enabled, int connect_attempts, LinkContext ctx) {
    ESPLoader detect_loader(std::move(port), baud, trace_enabled, std::move(ctx));
    return detect_on(detect_loader, baud, connect_mode, trace_enabled, connect_attempts);
}

void ESPLoader::sync() {
    // Right after a reset the line carries the ROM's boot message, perhaps
    // at another baud rate, or whatever the board prints: the answers are
    // looked for between such noise. Once synced, the line must be clean.
    // (A reader replaced meanwhile, by a flush, starts strict anyway.)
    struct NoiseSkipping {
        std::unique_ptr<SlipReader>& reader;
        ~NoiseSkipping() { reader->skip_noise(nullptr); }
    } skipping{_slip_reader};
    _slip_reader->skip_noise(ctx_.clock);
    command(ESP_SYNC, sync_pattern(), 0, true, SYNC_TIMEOUT);
    for (int i = 0; i < EXTRA_SYNC_RESPONSES; ++i)
        command();
}

std::optional<FatalError> ESPLoader::_connect_attempt(const std::string& mode, bool esp32r0_delay) {
    if (mode == NO_RESET_NO_SYNC)
        return std::nullopt;
    if (mode != NO_RESET) {
        try {
            reset_into_bootloader(*this, esp32r0_delay);
        } catch (const LineControlUnsupported&) {
            // The user may have put the board into download mode by hand.
            if (!_line_control_warned) {
                console(std::string("\n") + LINE_CONTROL_WARNING);
                _progress_line_open = false;
                if (ctx_.events)
                    ctx_.events(LinkEvent::NoLineControl);
            }
            _line_control_warned = true;
        }
    }
    std::optional<FatalError> last_error;
    for (int i = 0; i < SYNC_TRIES_PER_ATTEMPT; ++i) {
        try {
            flush_input();
            _port->resetOutputBuffer();
            sync();
            return std::nullopt;
        } catch (const FatalError& e) {
            console(esp32r0_delay ? "_" : ".");
            _progress_line_open = true;
            sleep(0.05);
            last_error = e;
        }
    }
    return last_error;
}

void ESPLoader::connect(const std::string& mode, int attempts, bool detecting) {
    console("Connecting...");
    _progress_line_open = true;
    // Ends the progress line unless a warning line just ended it.
    const auto end_progress_line = [this] {
        if (_progress_line_open)
            console("\n");
        _progress_line_open = false;
    };
    std::optional<FatalError> last_error;
    try {
        for (int attempt = 0; attempts <= 0 || attempt < attempts; ++attempt) {
            last_error = _connect_attempt(mode, false);
            if (!last_error)
                break;
            last_error = _connect_attempt(mode, true);
            if (!last_error)
                break;
        }
    } catch (...) {
        end_progress_line();
        throw;
    }
    end_progress_line();
    if (last_error)
        throw ConnectError(strformat("Failed to connect to %s: %s", CHIP_NAME(), last_error->what()));
    if (detecting)
        return;

    try {
        uint32_t magic = read_reg(CHIP_DETECT_MAGIC_REG_ADDR());
        std::optional<uint32_t> expected = CHIP_DETECT_MAGIC_VALUE();
        if (!expected || magic != *expected) {
            if (const ChipClass* actual = chip_class_by_magic(magic))
                throw FatalError(strformat("This chip is %s not %s. Wrong --chip argument?",
                                           actual->chip_name, CHIP_NAME()));
            consolef("WARNING: This chip doesn't appear to be a %s (chip magic value 0x%08x). Probably it is "
                     "unsupported by this version of romlink.\n",
                     CHIP_NAME(), magic);
        }
    } catch (const UnsupportedCommandError&) {
        secure_download_mode = true;
    }
    _post_connect();
}

void ESPLoader::hard_reset() {
    reset_pulse(0.1, 0.0);
}

bool ESPLoader::reset_to_firmware() {
    try {
        _setRTS(true); // EN low
        sleep(0.1);
        _setRTS(false);
        sleep(0.05); // the chip latches its straps and boots
        return true;
    } catch (const LineControlUnsupported&) {
        return false;
    }
}

void ESPLoader::reset_pulse(double held, double after) {
    try {
        _setRTS(true); // EN low
        if (held > 0)
            sleep(held);
        _setRTS(false);
        if (after > 0)
            sleep(after);
    } catch (const LineControlUnsupported&) {
        console("WARNING: This port cannot drive the RTS line. Press the board's RESET button (or unplug and "
                "replug it) to start its firmware.\n");
    }
}

void ESPLoader::soft_reset(bool stay_in_bootloader) {
    if (!IS_STUB()) {
        if (stay_in_bootloader)
            return; // a ROM loader is the bootloader already
        flash_begin(0, 0);
        flash_finish(false);
    } else if (stay_in_bootloader) {
        // Leaves the stub for the ROM loader.
        flash_begin(0, 0);
        flash_finish(true);
    } else if (CHIP_NAME() != ESP8266ROM::NAME) {
        throw FatalError("Soft resetting is currently only supported on ESP8266");
    } else {
        command(ESP_RUN_USER_CODE, {}, 0, false);
    }
}

void ESPLoader::run(bool reboot) {
    // An empty flash write ends the loader's flash mode, running the
    // application or rebooting on the way out.
    flash_begin(0, 0);
    flash_finish(reboot);
}

} // namespace romlink
