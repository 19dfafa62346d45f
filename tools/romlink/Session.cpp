/*
 * Runs the link to one board and holds the parsing and file helpers that the commands share.
 * connect() opens a loader and keeps it in esp_; use_stub() exchanges that loader for one prepared
 * for flash work, and finish() leaves the board as --after asks, so both need connect() to have
 * succeeded. The flasher functions get the session itself and report back through notice() and
 * progress(), which turn events into printed lines. The board's name and MAC are gathered in
 * result_ on the way.
 */
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Cli.h"
#include "romlink/ports.h"

namespace romlinkcli {

Session::Session(std::string port, const GlobalOptions& options, Output& out,
                 romlink::StubImagePtr stub_image)
    : port_(std::move(port)), options_(options), out_(out), stub_image_(std::move(stub_image)) {
    // Taken from the member, as the argument has been moved from by now.
    result_.port = port_;
}

// Console text that never got its newline would otherwise be lost.
Session::~Session() {
    if (!pending_.empty())
        line(pending_);
}

// The link delivers console text in arbitrary pieces, while lines are printed whole. After "ab"
// and then "c\nd", the line "abc" is printed and "d" waits in pending_.
void Session::console(const std::string& text) {
    pending_ += text;
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        line(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}

// Uses the link's own clock once there is a loader, and the system clock before that.
double Session::now() const {
    return esp_ ? esp_->context().clock->now() : romlink::systemClock()->now();
}

// Null while there is no loader, so a caller has to check before using it.
const romlink::image::ChipFormat* Session::format() const {
    return esp_ ? romlink::image::find_chip_format(esp_->CHIP_NAME()) : nullptr;
}

// The road's notices as the command line prints them.
void Session::notice(const romlink::flasher::Notice& n) {
    using K = romlink::flasher::NoticeKind;
    // Null while connect() is still opening the link, because esp_ is assigned only when
    // open_loader() returns. Notices can arrive before that, so the loader must be tested before
    // use.
    const romlink::ESPLoader* esp = esp_.get();
    const std::string chip = esp ? esp->CHIP_NAME() : n.text;
    char text[200];
    // The meaning of n.other and n.text depends on the kind: n.other is a baud rate for
    // BaudFailed, an index into images_ for HeaderPatched and a flash address for SectorLost.
    switch (n.kind) {
    case K::ResetByHand: // the link's console said it
    case K::Connected:
        break;
    case K::ImageStarted:
        // Nothing is printed; progress() needs the address for the writes that follow.
        current_image_address_ = n.address;
        break;
    case K::NoStubInBuild:
        line("WARNING: This build carries no flasher stub for " + n.text +
             "; going on with the chip's ROM loader (slower; " +
             (esp && esp->IS_ESP32_FAMILY() ? "no chip or region erase)."
                                            : "no compressed writes, flash digests or erase)."));
        break;
    case K::StubDidNotStart:
        line("WARNING: The flasher stub did not start (" + n.text +
             "); going on with the chip's ROM loader, which is slower.");
        break;
    case K::BaudFailed:
        line("WARNING: The link failed at " + std::to_string(n.baud) + " baud (" + n.text +
             "). Reconnecting at " + std::to_string(n.other) + " baud.");
        break;
    case K::RomKeepsBaud:
        line("WARNING: The " + n.text + " ROM loader cannot change its baud rate; staying at 115200.");
        break;
    case K::HeaderPatched:
        line("Flash parameters of the boot image in " + image_name(n.other) + " set to " + n.text + ".");
        break;
    case K::SectorLost:
        line("WARNING: The ESP8266 ROM loader erased the 4 KiB sector at " + hex(n.address) + " after " +
             hex(n.other) + "; what it held is lost.");
        break;
    case K::ImageWritten:
        // 1000000 bytes in 10 seconds give 800.0 kbit/s. A time of 0 prints a rate of 0.0 rather
        // than dividing by it.
        std::snprintf(text, sizeof text, "Wrote %llu bytes at 0x%08x in %.1f seconds (%.1f kbit/s).",
                      static_cast<unsigned long long>(n.size), n.address, n.seconds,
                      n.seconds > 0 ? n.size * 8 / n.seconds / 1000 : 0.0);
        line(text);
        break;
    case K::ImageVerified:
        line("Verified " + image_name_at(n.address) + " at " + hex(n.address) + " (" +
             std::to_string(n.size) + " bytes).");
        break;
    case K::NotVerified:
        line("WARNING: Not verified: the " + chip + " ROM loader computes no flash digest.");
        break;
    case K::ChipEraseStarted:
        line("Erasing the whole flash (this may take a while)...");
        break;
    case K::Erased:
        // An erase from address 0 counts as the whole flash if it has no size or if erase_whole_
        // is set. Otherwise the region is named, even when it starts at 0.
        if (n.address == 0 && (n.size == 0 || erase_whole_)) {
            std::snprintf(text, sizeof text, "Flash erased in %.1f seconds.", n.seconds);
            line(text);
        } else {
            line("Erased " + std::to_string(n.size) + " bytes at " + hex(n.address) + ".");
        }
        break;
    case K::ResetDone:
        line("Hard resetting via RTS pin...");
        break;
    case K::PressReset:
        line("WARNING: This port cannot drive the RTS line. Press the board's RESET button (or unplug and "
             "replug it) to start its firmware.");
        break;
    case K::SoftResetDone:
        line("Soft resetting...");
        break;
    case K::Stayed:
        line(n.text == "stub" ? "Staying in the flasher stub." : "Staying in the bootloader.");
        break;
    }
}

// Translates the flasher's progress into the form that Output prints, adding the elapsed time,
// which the flasher's reports do not carry.
void Session::progress(const romlink::flasher::Progress& p) {
    using romlink::flasher::Stage;
    const char* operation = p.stage == Stage::Writing   ? "write"
                            : p.stage == Stage::Reading ? "read"
                            : p.stage == Stage::Erasing ? "erase"
                                                        : nullptr;
    // Other stages have no progress display.
    if (!operation)
        return;
    // The timer restarts on a report of nothing done, after a finished operation (-1) and when the
    // operation changes, so one operation's time does not slow the rate shown for the next.
    if (p.done == 0 || operation_start_ < 0 || operation_ != operation) {
        operation_start_ = now();
        operation_ = operation;
    }
    // Writes are reported under the start of their image. Output tells operations apart by
    // address, so one that moved with the data would look like a new operation at every step.
    const uint32_t start = p.stage == Stage::Writing ? current_image_address_ : p.address;
    progress(Progress{operation, start, p.done, p.total, now() - operation_start_});
    // Marks the operation as finished, so the next report starts a new timer even for the same
    // kind of operation.
    if (p.done >= p.total)
        operation_start_ = -1;
}

std::string Session::image_name(uint32_t index) const {
    // An index outside the list gives an empty name instead of reading past the end.
    return index < images_.size() ? images_[index].name : std::string();
}

// Falls back to the address in hex when no image starts exactly there.
std::string Session::image_name_at(uint32_t address) const {
    for (const romlink::flasher::Image& image : images_)
        if (image.address == address)
            return image.name;
    return hex(address);
}

romlink::flasher::PortOpener Session::opener() const {
    // The function gets its own copy of the name, so it does not refer to the session when it is
    // called.
    const std::string port = port_;
    return [port] { return romlink::openPort(port); };
}

romlink::flasher::ConnectOptions Session::connect_options() const {
    romlink::flasher::ConnectOptions o;
    o.before = options_.before;
    o.baud = options_.baud;
    o.use_stub = !options_.no_stub;
    o.chip = options_.chip;
    o.attempts = options_.connect_attempts;
    o.trace = options_.trace;
    return o;
}

void Session::connect() {
    romlink::LinkContext ctx;
    // The callback holds this session's address, so the session must stay in place for as long as
    // the link can call it.
    ctx.console = [this](const std::string& text) { console(text); };
    if (stub_image_) {
        // The callback keeps its own handle on the stub image and returns that image whatever it
        // is asked for.
        auto image = stub_image_;
        ctx.stubs = [image](const std::string&) { return image; };
    }
    romlink::flasher::ConnectOptions o = connect_options();
    // The first contact is made at the ROM's own rate, whatever --baud says. The requested rate
    // comes into play in use_stub(), which passes connect_options() unchanged.
    o.baud = romlink::ESPLoader::ESP_ROM_BAUD;
    esp_ = romlink::flasher::open_loader(opener(), o, ctx, *this);
    // Set before the description is read, so the result names the chip even if the reading below
    // fails.
    result_.chip = esp_->CHIP_NAME();
    // Returns before the description and MAC are read, so the result keeps the plain chip name and
    // an empty MAC, which the summary table shows as "-".
    if (esp_->secure_download_mode) {
        line("WARNING: The chip is in secure download mode; only flash writes are possible.");
        return;
    }
    // The description and MAC are for display, so failing to read them costs a warning and not the
    // session. Other exception types still end the connect.
    try {
        result_.chip = esp_->get_chip_description();
        result_.mac = mac_text(esp_->read_mac());
    } catch (const romlink::FatalError& e) {
        line(std::string("WARNING: Cannot read the chip's description or MAC: ") + e.what());
    } catch (const romlink::UnsupportedCommandError& e) {
        line(std::string("WARNING: Cannot read the chip's description or MAC: ") + e.what());
    }
}

void Session::use_stub() {
    // Hands the loader over and takes back the one to use from here on, which may be a different
    // object. Pointers taken from esp_ before this call must not be kept.
    esp_ = romlink::flasher::prepare_for_flash(std::move(esp_), opener(), connect_options(), *this);
    // A stub answers for its flash only once it is attached, as a ROM loader.
    if (esp_->IS_STUB())
        esp_->flash_spi_attach(0);
}

void Session::finish() {
    const std::optional<romlink::flasher::After> after = romlink::flasher::after_from_name(options_.after);
    // A name that after_from_name() does not know falls back to a hard reset.
    romlink::flasher::finish(*esp_, after.value_or(romlink::flasher::After::HardReset), *this);
}

void Session::finish_after_failure() {
    // The next command must not meet a chip still in its loader because
    // this one failed; a link that is gone cannot be reset, and says so
    // already in the failure.
    if (!esp_)
        return;
    // An exception from here would take the place of the failure being handled, so it is turned
    // into a warning.
    try {
        finish();
    } catch (const std::exception& e) {
        line(std::string("WARNING: Could not leave the board as --after asks: ") + e.what());
    }
}

// Reads addresses, sizes and revision parts. Whatever is wrong with the text ends as a UsageError
// that names the value through what.
uint32_t parse_number(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        // std::stoull() would skip leading blanks and accept a minus sign, turning "-1" into a
        // huge number, so both are refused first.
        if (text.empty() || text[0] == '-' || std::isspace(static_cast<unsigned char>(text[0])))
            throw std::invalid_argument(text);
        // Base 0 lets a 0x prefix select hexadecimal; used receives the position where the number
        // ends and a suffix may begin.
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        throw UsageError("Bad " + what + " \"" + text + "\": give a number, decimal or hexadecimal with 0x.");
    }
    const std::string suffix = text.substr(used);
    // Suffixes are powers of 1024 and work after hexadecimal too: "4K" is 4096 and "0x10K" is
    // 16384.
    if (suffix == "K" || suffix == "k" || suffix == "KB" || suffix == "kB")
        value <<= 10;
    else if (suffix == "M" || suffix == "m" || suffix == "MB")
        value <<= 20;
    else if (!suffix.empty())
        throw UsageError("Bad " + what + " \"" + text + "\": unexpected \"" + suffix +
                         "\" after the number.");
    // Tested after the suffix is applied: "4095M" fits, while "4096M" is exactly 2^32 and is
    // refused.
    if (value > 0xFFFFFFFFull)
        throw UsageError("Bad " + what + " \"" + text + "\": larger than 32 bits.");
    return static_cast<uint32_t>(value);
}

// The width is a minimum: hex(0x1000, 5) gives "0x01000", and a longer value is never cut.
std::string hex(uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", width, value);
    return text;
}

std::string mac_text(const romlink::Bytes& mac) {
    std::string out;
    // Unsigned, because a negative char would be widened and print as ffffff.. instead of two
    // digits.
    for (unsigned char c : mac) {
        char part[4];
        std::snprintf(part, sizeof part, "%02x", c);
        out += (out.empty() ? "" : ":") + std::string(part);
    }
    return out;
}

romlink::Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("Cannot open " + path + ": " + std::strerror(errno) + ".");
    std::ostringstream data;
    // For an empty file this sets a failure flag on data, not on in, so the check below passes and
    // an empty result is returned. Callers that need contents must test for that, as
    // addressed_files() does.
    data << in.rdbuf();
    if (in.bad())
        throw UsageError("Cannot read " + path + ".");
    return data.str();
}

void write_file(const std::string& path, const romlink::Bytes& data) {
    // Written beside the target and renamed, so a failure never leaves half a file.
    const std::string part = path + ".part";
    {
        // The block ends the stream's life before the rename, so the file is closed by then.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            throw romlink::FatalError("Cannot create " + part + ": " + std::strerror(errno) + ".");
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Closing flushes what is still buffered. A full disk may show up only here, so the stream
        // is tested after the close, which covers the write as well.
        out.close();
        if (!out) {
            std::remove(part.c_str());
            throw romlink::FatalError("Cannot write " + path + ": " + std::strerror(errno) + ".");
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        throw romlink::FatalError("Cannot write " + path + ": " + std::strerror(errno) + ".");
    }
}

// Null stands for "auto" alone; an unknown name throws. Callers can therefore read null as "find
// out from the file".
const romlink::image::ChipFormat* chip_format_option(const std::string& chip) {
    if (chip == "auto")
        return nullptr;
    const romlink::image::ChipFormat* format = romlink::image::find_chip_format(chip);
    if (!format)
        throw UsageError("Unknown chip \"" + chip + "\". Choose one of: auto, " +
                         romlink::image::chip_format_keys() + ".");
    return format;
}

// Reads all files before anything is done with them, so a bad pair stops the command early. The
// result keeps the order of the arguments.
std::vector<AddressedFile> addressed_files(const std::vector<std::string>& args, const std::string& command) {
    if (args.empty() || args.size() % 2 != 0)
        throw UsageError(command + " needs pairs of ADDRESS FILE.");
    std::vector<AddressedFile> files;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        AddressedFile f;
        f.address = parse_number(args[i], "address");
        f.path = args[i + 1];
        f.data = read_file(f.path);
        if (f.data.empty())
            throw UsageError(f.path + " is empty; there is nothing to write or compare.");
        files.push_back(std::move(f));
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            // Each pair is compared once, with a as the one that starts lower. Touching is
            // allowed: 0x1000 bytes at 0x1000 end where a file at 0x2000 begins, and one byte more
            // overlaps. The sum is 64 bits wide, so a file near the top of the address range does
            // not wrap.
            const AddressedFile& a = files[i].address <= files[j].address ? files[i] : files[j];
            const AddressedFile& b = files[i].address <= files[j].address ? files[j] : files[i];
            if (uint64_t(a.address) + a.data.size() > b.address)
                throw UsageError(a.path + " at " + hex(a.address) + " and " + b.path + " at " +
                                 hex(b.address) + " overlap.");
        }
    return files;
}

} // namespace romlinkcli
