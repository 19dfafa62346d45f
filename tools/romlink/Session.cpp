#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Cli.h"
#include "romlink/ports.h"

namespace romlinkcli {
namespace {

// The detection table's entry for --chip, or an error naming what exists.
const romlink::ChipClass& chip_class(const std::string& chip) {
    const romlink::image::ChipFormat* format = romlink::image::find_chip_format(chip);
    if (!format)
        throw UsageError("Unknown chip \"" + chip + "\". Choose one of: auto, " +
                         romlink::image::chip_format_keys() + ".");
    for (const romlink::ChipClass& cls : romlink::ESPLoader::detection_table())
        if (romlink::image::find_chip_format(cls.chip_name) == format)
            return cls;
    throw romlink::FatalError(format->name + " is not supported by this build of romlink.");
}

} // namespace

Session::Session(std::string port, const GlobalOptions& options, Output& out,
                 romlink::StubImagePtr stub_image)
    : port_(std::move(port)), options_(options), out_(out), stub_image_(std::move(stub_image)) {
    result_.port = port_;
}

Session::~Session() {
    if (!pending_.empty())
        line(pending_);
}

void Session::console(const std::string& text) {
    pending_ += text;
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        line(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}

double Session::now() const {
    return esp_ ? esp_->context().clock->now() : romlink::systemClock()->now();
}

const romlink::image::ChipFormat* Session::format() const {
    return esp_ ? romlink::image::find_chip_format(esp_->CHIP_NAME()) : nullptr;
}

void Session::connect() {
    romlink::LinkContext ctx;
    ctx.console = [this](const std::string& text) { console(text); };
    if (stub_image_) {
        auto image = stub_image_;
        ctx.stubs = [image](const std::string&) { return image; };
    }
    const int rom_baud = romlink::ESPLoader::ESP_ROM_BAUD;
    if (options_.chip == "auto") {
        esp_ = romlink::ESPLoader::detect_chip(port_, rom_baud, options_.before, options_.trace,
                                               options_.connect_attempts, ctx);
    } else {
        const romlink::ChipClass& cls = chip_class(options_.chip);
        esp_ = cls.construct(romlink::openPort(port_), rom_baud, options_.trace, ctx);
        esp_->connect(options_.before, options_.connect_attempts);
    }
    result_.chip = esp_->CHIP_NAME();
    if (esp_->secure_download_mode) {
        line("WARNING: The chip is in secure download mode; only flash writes are possible.");
        return;
    }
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
    if (!options_.no_stub && !esp_->secure_download_mode) {
        if (esp_->STUB_CODE() && esp_->STUB_CLASS())
            esp_ = esp_->run_stub();
        else
            line("WARNING: This build carries no flasher stub for " + esp_->CHIP_NAME() +
                 "; going on with the chip's ROM loader (slower; " +
                 (esp_->IS_ESP32_FAMILY() ? "no chip or region erase)."
                                          : "no compressed writes, flash digests or erase)."));
    }
    if (options_.baud != esp_->port().baudRate()) {
        if (esp_->IS_STUB() || esp_->IS_ESP32_FAMILY())
            esp_->change_baud(options_.baud);
        else
            line("WARNING: The " + esp_->CHIP_NAME() +
                 " ROM loader cannot change its baud rate; staying at " +
                 std::to_string(esp_->port().baudRate()) + ".");
    }
    // A ROM loader answers for its flash only once it is attached.
    esp_->flash_spi_attach(0);
}

void Session::finish() {
    const std::string& after = options_.after;
    if (after == "hard_reset") {
        line("Hard resetting via RTS pin...");
        // A reset by software keeps the boot mode latched at the last
        // hardware reset, so only the user can start the firmware then.
        if (!esp_->reset_to_firmware())
            line(
                "WARNING: This port cannot drive the RTS line. Press the board's RESET button (or unplug and "
                "replug it) to start its firmware.");
    } else if (after == "soft_reset") {
        line("Soft resetting...");
        esp_->soft_reset(false);
    } else {
        line(esp_->IS_STUB() ? "Staying in the flasher stub." : "Staying in the bootloader.");
    }
}

uint32_t parse_number(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        if (text.empty() || text[0] == '-' || std::isspace(static_cast<unsigned char>(text[0])))
            throw std::invalid_argument(text);
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        throw UsageError("Bad " + what + " \"" + text + "\": give a number, decimal or hexadecimal with 0x.");
    }
    const std::string suffix = text.substr(used);
    if (suffix == "K" || suffix == "k" || suffix == "KB" || suffix == "kB")
        value <<= 10;
    else if (suffix == "M" || suffix == "m" || suffix == "MB")
        value <<= 20;
    else if (!suffix.empty())
        throw UsageError("Bad " + what + " \"" + text + "\": unexpected \"" + suffix +
                         "\" after the number.");
    if (value > 0xFFFFFFFFull)
        throw UsageError("Bad " + what + " \"" + text + "\": larger than 32 bits.");
    return static_cast<uint32_t>(value);
}

std::string hex(uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", width, value);
    return text;
}

std::string mac_text(const romlink::Bytes& mac) {
    std::string out;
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
    data << in.rdbuf();
    if (in.bad())
        throw UsageError("Cannot read " + path + ".");
    return data.str();
}

void write_file(const std::string& path, const romlink::Bytes& data) {
    // Written beside the target and renamed, so a failure never leaves half a file.
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            throw romlink::FatalError("Cannot create " + part + ": " + std::strerror(errno) + ".");
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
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

const romlink::image::ChipFormat* chip_format_option(const std::string& chip) {
    if (chip == "auto")
        return nullptr;
    const romlink::image::ChipFormat* format = romlink::image::find_chip_format(chip);
    if (!format)
        throw UsageError("Unknown chip \"" + chip + "\". Choose one of: auto, " +
                         romlink::image::chip_format_keys() + ".");
    return format;
}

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
            const AddressedFile& a = files[i].address <= files[j].address ? files[i] : files[j];
            const AddressedFile& b = files[i].address <= files[j].address ? files[j] : files[i];
            if (uint64_t(a.address) + a.data.size() > b.address)
                throw UsageError(a.path + " at " + hex(a.address) + " and " + b.path + " at " +
                                 hex(b.address) + " overlap.");
        }
    return files;
}

} // namespace romlinkcli
