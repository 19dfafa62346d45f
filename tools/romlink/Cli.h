#pragma once
// The pieces the commands share: global options, the per-board session,
// argument parsing helpers and the usage error.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Output.h"
#include "romlink/ESPLoader.h"
#include "romlink/flasher/Flasher.h"
#include "romlink/image/ChipFormats.h"

namespace romlinkcli {

// Wrong arguments or files: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GlobalOptions {
    std::vector<std::string> ports;
    int baud = 460800;
    std::string chip = "auto";
    std::string before = "default_reset";
    std::string after = "hard_reset";
    bool no_stub = false;
    bool json = false;
    bool trace = false;
    std::string stub_image;
    int connect_attempts = romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS;
};

// One board's connection while a command runs on it; it prints what the
// flash road tells.
class Session : public romlink::flasher::Listener {
public:
    Session(std::string port, const GlobalOptions& options, Output& out, romlink::StubImagePtr stub_image);
    ~Session() override;

    // Opens the port, resets the chip into its loader and connects.
    void connect();
    // Starts the flasher stub unless --no-stub (or none is available, or
    // secure download mode), raises the baud rate where possible and
    // attaches the SPI flash: the set-up of every flash command.
    void use_stub();
    // As --after says.
    void finish();
    // As --after says, after a command failed, where the link still works.
    void finish_after_failure();

    // The images a command hands to the road, named in its lines.
    void set_images(std::vector<romlink::flasher::Image> images) { images_ = std::move(images); }
    const std::vector<romlink::flasher::Image>& images() const { return images_; }
    void set_whole_erase(bool whole) { erase_whole_ = whole; }
    // The start of the image being written, for progress lines.
    void set_current_image(uint32_t address) { current_image_address_ = address; }

    void notice(const romlink::flasher::Notice& n) override;
    void progress(const romlink::flasher::Progress& p) override;

    romlink::ESPLoader& esp() { return *esp_; }
    const std::string& port() const { return port_; }
    Output& out() { return out_; }
    const GlobalOptions& options() const { return options_; }
    BoardResult& result() { return result_; }
    const romlink::image::ChipFormat* format() const;
    double now() const;

    void line(const std::string& text) { out_.line(port_, text); }
    void value(const std::string& key, const std::string& label, const std::string& text) {
        out_.value(port_, key, label, text);
    }
    void progress(const Progress& p) { out_.progress(port_, p); }

private:
    void console(const std::string& text);
    std::string image_name(uint32_t index) const;
    std::string image_name_at(uint32_t address) const;
    romlink::flasher::PortOpener opener() const;
    romlink::flasher::ConnectOptions connect_options() const;

    std::vector<romlink::flasher::Image> images_;
    bool erase_whole_ = false;
    uint32_t current_image_address_ = 0;
    double operation_start_ = -1;
    std::string operation_;

    std::string port_;
    const GlobalOptions& options_;
    Output& out_;
    romlink::StubImagePtr stub_image_;
    romlink::LoaderPtr esp_;
    BoardResult result_;
    std::string pending_; // console text up to the next line end
    std::shared_ptr<std::function<void(const std::string&)>> console_;
};

// What a command does on one board.
struct DeviceCommand {
    bool wants_stub = false;
    // Whether --after applies (RAM code and "run" leave the chip as it is).
    bool reset_after = true;
    std::function<void(Session&)> run;
};

// Numbers: decimal or 0x hex, optional K/M suffix (sizes).
uint32_t parse_number(const std::string& text, const std::string& what);
std::string hex(uint32_t value, int width = 8);
std::string mac_text(const romlink::Bytes& mac);
romlink::Bytes read_file(const std::string& path);
void write_file(const std::string& path, const romlink::Bytes& data);
// --chip for the image commands: nullptr for "auto".
const romlink::image::ChipFormat* chip_format_option(const std::string& chip);

// Address/file pairs from positional arguments.
struct AddressedFile {
    uint32_t address = 0;
    std::string path;
    romlink::Bytes data;
};
std::vector<AddressedFile> addressed_files(const std::vector<std::string>& args, const std::string& command);

} // namespace romlinkcli
