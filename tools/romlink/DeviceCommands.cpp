/*
 * Registers the subcommands that work on a connected board and carries them out. While CLI11
 * parses the command line, the callback of the subcommand given checks and converts its arguments
 * and stores a DeviceCommand in chosen; it does not talk to a board. The stored function later
 * gets a connected Session, through which it reaches the loader and prints its results. The stored
 * functions hold their arguments by value, so they do not depend on the parser's variables and can
 * run for one board after another. The flash commands pass the Session on as the listener too, so
 * notices and progress come back to it during the work.
 */
#include "DeviceCommands.h"

#include <algorithm>

#include "romlink/flasher/Flasher.h"
#include "romlink/image/Elf.h"
#include "romlink/image/Image.h"

namespace romlinkcli {
namespace img = romlink::image;
namespace road = romlink::flasher;
using romlink::Bytes;
using romlink::ESPLoader;
using romlink::FatalError;

namespace {

// The separator goes in only once out holds text, so an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

// The size name of the flash's JEDEC capacity code.
std::optional<std::string> detected_size(uint32_t flash_id) {
    // The capacity code is the third byte of the ID: 0x1640EF gives 0x16. A code without a known
    // name gives no value, which the callers have to handle.
    return romlink::detected_flash_size_name(static_cast<uint8_t>((flash_id >> 16) & 0xFF));
}

// ---- information -----------------------------------------------------------

void chip_info(Session& s) {
    ESPLoader& esp = s.esp();
    s.value("chip", "Chip", esp.get_chip_description());
    s.value("features", "Features", join(esp.get_chip_features()));
    s.value("crystal", "Crystal", std::to_string(esp.get_crystal_freq()) + "MHz");
    s.value("mac", "MAC", mac_text(esp.read_mac()));
    // Caught on its own, so a chip without this ID still gets its flash described below.
    try {
        s.value("chip_id", "Chip ID", hex(esp.chip_id()));
    } catch (const romlink::NotSupportedError&) {
        // Only some families have a chip ID apart from the MAC.
    }
    // The flash answers once it is attached; a board whose flash cannot be
    // read still has its chip described.
    try {
        // chip-info runs without use_stub, which would otherwise attach the flash, so it has to be
        // attached here before flash_id can read anything.
        esp.flash_spi_attach(0);
        const uint32_t id = esp.flash_id();
        const std::optional<std::string> size = detected_size(id);
        // A capacity without a name still shows the raw ID; six digits cover its three bytes.
        s.value("flash_size", "Flash size", size ? *size : "unknown (flash ID " + hex(id, 6) + ")");
    } catch (const FatalError& e) {
        // The error becomes a plain line and goes no further, so the command still ends normally
        // with the values printed above.
        s.line(std::string("Flash: ") + e.what());
    }
}

void flash_id(Session& s) {
    const uint32_t id = s.esp().flash_id();
    s.value("manufacturer", "Manufacturer", hex(id & 0xFF, 2));
    // The ID holds the maker in its lowest byte, then the device type, then the capacity. The last
    // two are swapped to read in the usual order: 0x1640EF shows manufacturer EF and device 4016.
    s.value("device", "Device", hex(((id >> 8) & 0xFF) << 8 | ((id >> 16) & 0xFF), 4));
    // An unknown capacity just leaves this value out, as the raw bytes are already printed.
    if (const std::optional<std::string> size = detected_size(id))
        s.value("flash_size", "Detected flash size", *size);
}

void security_info(Session& s) {
    const romlink::SecurityInfo info = s.esp().get_security_info();
    std::string purposes;
    // std::to_string takes the uint8_t as an int, so a purpose prints as a number; appended
    // directly it would become a character.
    for (uint8_t purpose : info.key_purposes)
        purposes += (purposes.empty() ? "" : " ") + std::to_string(purpose);
    s.value("flags", "Flags", hex(info.flags));
    s.value("flash_crypt_cnt", "Flash crypt count", hex(info.flash_crypt_cnt, 2));
    s.value("key_purposes", "Key purposes", purposes);
}

// ---- memory ------------------------------------------------------------------

void dump_mem(Session& s, uint32_t address, uint32_t size, const std::string& path) {
    Bytes data;
    const double start = s.now();
    // Memory is read in whole words, and the inner loop cuts the last one to the size asked for:
    // with size 6 the word at offset 0 gives four bytes and the word at offset 4 gives two. A size
    // of 0 reads nothing and writes an empty file.
    for (uint32_t offset = 0; offset < size; offset += 4) {
        const uint32_t word = s.esp().read_reg(address + offset);
        // The lowest byte goes first, as it lies in the chip's memory: the word 0x11223344 is
        // stored as 44 33 22 11.
        for (int i = 0; i < 4 && offset + i < size; ++i)
            data.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
        // Reports after every 256 words, first at offset 1020 when 1024 bytes are in, and once
        // more at the last word so that the progress reaches the full size.
        if ((offset / 4) % 256 == 255 || offset + 4 >= size)
            s.progress({"dump", address, data.size(), size, s.now() - start});
    }
    // Written only after every read has succeeded, so a link that fails midway leaves an existing
    // file at this path as it was.
    write_file(path, data);
    s.line("Wrote " + std::to_string(size) + " bytes from " + hex(address) + " to " + path + ".");
}

// The common form of ELF sections and image segments, so load_ram need not know which kind of file
// they came from.
struct RamSegment {
    uint32_t addr;
    Bytes data;
};

// A RAM image from an ELF file or an image file; flash-mapped parts are
// refused, since RAM loading cannot place them.
std::pair<std::vector<RamSegment>, uint32_t> ram_image(const Bytes& file, const img::ChipFormat* chip) {
    std::vector<RamSegment> segments;
    uint32_t entry = 0;
    // The literal is split because the E would otherwise be read as another hex digit of \x7f. A
    // file shorter than four bytes compares unequal and goes on to the image reader.
    if (file.compare(0, 4,
                     "\x7f"
                     "ELF") == 0) {
        const img::ElfFile elf = img::read_elf(file);
        // Sections that are not loadable take no part in the running program and are left out.
        for (const img::ElfSection& sec : elf.sections)
            if (sec.loadable())
                segments.push_back({sec.addr, sec.data});
        entry = elf.entry;
    } else {
        // Stays empty when the chip's format is not known; read_image then gets no family to go
        // by.
        std::optional<img::Family> family;
        if (chip)
            family = chip->family;
        const img::ReadImage read = img::read_image(file, family);
        if (read.image.kind == img::ImageKind::Esp8266V2)
            throw FatalError("A version-2 image runs from flash; it cannot be loaded into RAM.");
        for (const img::Segment& seg : read.image.segments)
            segments.push_back({seg.addr, seg.data});
        entry = read.image.entry;
    }
    // Stops here so that load_ram never jumps to an entry point with nothing loaded behind it.
    if (segments.empty())
        throw FatalError("The file has nothing to load into RAM.");
    // The flash-mapped ranges differ between chips, so this check needs the chip's format and is
    // left out when there is none.
    if (chip)
        for (const RamSegment& seg : segments)
            if (chip->irom.contains(seg.addr) || chip->drom.contains(seg.addr))
                throw FatalError("The segment at " + hex(seg.addr) + " belongs in flash; " + chip->name +
                                 " cannot run it from RAM.");
    return {segments, entry};
}

void load_ram(Session& s, const Bytes& file) {
    ESPLoader& esp = s.esp();
    // The whole file is checked before the first mem_begin, so a refused file changes nothing in
    // the chip's RAM.
    const auto [segments, entry] = ram_image(file, s.format());
    for (const RamSegment& seg : segments) {
        const uint32_t block = esp.ESP_RAM_BLOCK;
        // Rounds up so that a partial last block counts: with blocks of 1000 bytes, 2500 bytes
        // make 3. An empty segment makes 0 and the loop below sends nothing.
        const uint32_t blocks = static_cast<uint32_t>((seg.data.size() + block - 1) / block);
        const double start = s.now();
        esp.mem_begin(static_cast<uint32_t>(seg.data.size()), blocks, block, seg.addr);
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            // substr stops at the end of the data, so the last block goes out short, without
            // padding.
            esp.mem_block(seg.data.substr(std::size_t(seq) * block, block), seq);
            // The count is capped at the segment's size, since a short last block would otherwise
            // take it past the total: 2500 rather than 3000 in the example above.
            s.progress({"load", seg.addr, std::min<uint64_t>(uint64_t(seq + 1) * block, seg.data.size()),
                        seg.data.size(), s.now() - start});
        }
    }
    s.line("Running the loaded code at " + hex(entry) + ".");
    // Has to come after all segments are in place, as it ends the download and hands the chip to
    // the loaded code.
    esp.mem_finish(entry);
}

// ---- flash -------------------------------------------------------------------

std::vector<road::Image> road_images(const std::vector<AddressedFile>& files) {
    std::vector<road::Image> images;
    images.reserve(files.size());
    for (const AddressedFile& f : files)
        images.push_back(road::Image::of(f.address, f.path, f.data));
    return images;
}

// Holds the flags as the command line words them, where false is the default; write_flash turns
// them into the options of the flash road.
struct WriteOptions {
    FlashParamNames params;
    bool no_compress = false;
    bool no_verify = false;
    bool erase_all = false;
    bool force = false;
};

void write_flash(Session& s, const std::vector<AddressedFile>& files, const WriteOptions& o) {
    road::WriteOptions options;
    options.params = {o.params.mode, o.params.size, o.params.freq};
    // The two --no flags are inverted here, so without them the data is compressed and verified.
    options.compress = !o.no_compress;
    options.verify = !o.no_verify;
    options.erase_all = o.erase_all;
    options.force = o.force;
    // The session keeps the images, and write_images works on that same list. It has to be set
    // before the call, because the session names the images in the lines it prints while the
    // writing goes on.
    s.set_images(road_images(files));
    s.set_whole_erase(o.erase_all);
    road::write_images(s.esp(), s.images(), options, s);
}

void verify_flash(Session& s, const std::vector<AddressedFile>& files) {
    // Stored in the session first for the same reason as in write_flash.
    s.set_images(road_images(files));
    road::verify_images(s.esp(), s.images(), s);
}

// A reset starts the firmware from a clean chip; a port without an RTS line
// (a raw TCP link, some adapters) cannot reset, so the loader hands over to
// the firmware itself.
void run_firmware(Session& s) {
    ESPLoader& esp = s.esp();
    try {
        // EN is held low for a tenth of a second and then released, which lets the chip boot. If
        // either call reports that the port has no such line, the success message is skipped and
        // the loader is told to start the firmware.
        esp._setRTS(true); // EN low
        esp.sleep(0.1);
        esp._setRTS(false);
        s.line("Started the firmware (hard reset via RTS pin).");
    } catch (const romlink::LineControlUnsupported&) {
        s.line("This port cannot reset the board; leaving the loader for the firmware instead.");
        esp.run(false);
    }
}

} // namespace

// The options write straight into names, so it must outlive the parsing, and its defaults must be
// set before this call because capture_default_str copies them into the help. default_text is put
// in front of the listed values; when it is not empty, the size help also offers "detect".
void add_flash_param_options(CLI::App& command, FlashParamNames& names, const std::string& default_text) {
    command.add_option("--flash-mode", names.mode, "Flash mode: " + default_text + "qio, qout, dio, dout")
        ->capture_default_str();
    command
        .add_option("--flash-size", names.size,
                    "Flash size: " + default_text +
                        "1MB, 2MB, 4MB, ... (ESP8266 also 512KB, 2MB-c1, 4MB-c1)" +
                        (default_text.empty() ? "" : ", detect"))
        ->capture_default_str();
    command.add_option("--flash-freq", names.freq, "Flash frequency: " + default_text + "20m, 26m, 40m, 80m")
        ->capture_default_str();
}

void add_info_commands(CLI::App& app, DeviceCommand& chosen) {
    app.add_subcommand("chip-info", "Show the chip's description, features, crystal and MAC address")
        ->callback([&] {
            // The braces fill wants_stub, reset_after and run, in that order, here and in the
            // callbacks below.
            chosen = {false, true, chip_info};
        });
    app.add_subcommand("mac", "Show the chip's MAC address")->callback([&] {
        chosen = {false, true, [](Session& s) { s.value("mac", "MAC", mac_text(s.esp().read_mac())); }};
    });
    app.add_subcommand("flash-id", "Show the flash chip's JEDEC ID and size")->callback([&] {
        // Asks for the stub set-up because that also attaches the SPI flash, which flash_id does
        // not do itself.
        chosen = {true, true, flash_id};
    });
    app.add_subcommand("security-info", "Show the chip's security settings (secure boot, flash encryption)")
        ->callback([&] {
            chosen = {false, true, security_info};
        });

    auto* read_status = app.add_subcommand("read-flash-status", "Read the flash chip's status register");
    // The option writes to this value and the callback reads it during parsing, after this
    // function has returned. A local variable would be gone by then; the callback's copy of the
    // pointer keeps it alive. The other commands hold their arguments in the same way.
    auto bytes = std::make_shared<int>(2);
    read_status->add_option("--bytes", *bytes, "Status bytes to read (1-3)")
        ->check(CLI::Range(1, 3))
        ->capture_default_str();
    read_status->callback([&chosen, bytes] {
        const int n = *bytes;
        // Two hex digits for each status byte: the default of 2 bytes shows four digits.
        chosen = {true, true,
                  [n](Session& s) { s.value("status", "Status", hex(s.esp().read_status(n), 2 * n)); }};
    });
    auto* write_status = app.add_subcommand("write-flash-status", "Write the flash chip's status register");
    auto wbytes = std::make_shared<int>(2);
    auto value = std::make_shared<std::string>();
    auto non_volatile = std::make_shared<bool>(false);
    write_status->add_option("--bytes", *wbytes, "Status bytes to write (1-3)")
        ->check(CLI::Range(1, 3))
        ->capture_default_str();
    write_status->add_flag("--non-volatile", *non_volatile,
                           "Keep the value over power cycles (wears the flash)");
    write_status->add_option("value", *value, "New status value")->required();
    write_status->callback([&chosen, wbytes, value, non_volatile] {
        // Converted during parsing, so a malformed number ends the program before any board is
        // touched.
        const uint32_t v = parse_number(*value, "status value");
        const int n = *wbytes;
        const bool keep = *non_volatile;
        chosen = {true, true, [v, n, keep](Session& s) {
                      s.esp().write_status(v, n, keep);
                      // Read back from the chip, so the output shows what the register holds now
                      // and not just what was asked for.
                      s.value("status", "Status now", hex(s.esp().read_status(n), 2 * n));
                  }};
    });
}

void add_memory_commands(CLI::App& app, DeviceCommand& chosen) {
    auto* read = app.add_subcommand("read-mem", "Read one 32-bit word of the chip's memory");
    auto raddr = std::make_shared<std::string>();
    read->add_option("address", *raddr, "Address (decimal or 0x hex)")->required();
    read->callback([&chosen, raddr] {
        const uint32_t a = parse_number(*raddr, "address");
        // The address serves as both key and label, since a memory word has no name of its own.
        chosen = {false, true, [a](Session& s) { s.value(hex(a), hex(a), hex(s.esp().read_reg(a))); }};
    });

    auto* write =
        app.add_subcommand("write-mem", "Write one 32-bit word of the chip's memory, optionally masked");
    auto waddr = std::make_shared<std::string>();
    auto wvalue = std::make_shared<std::string>();
    // The default mask covers all 32 bits, so without a mask the whole word is replaced.
    auto wmask = std::make_shared<std::string>("0xFFFFFFFF");
    write->add_option("address", *waddr, "Address")->required();
    write->add_option("value", *wvalue, "Value")->required();
    write->add_option("mask", *wmask, "Bits to change")->capture_default_str();
    write->callback([&chosen, waddr, wvalue, wmask] {
        const uint32_t a = parse_number(*waddr, "address"), v = parse_number(*wvalue, "value"),
                       m = parse_number(*wmask, "mask");
        chosen = {false, true, [a, v, m](Session& s) {
                      s.esp().write_reg(a, v, m);
                      s.line("Wrote " + hex(v) + " to " + hex(a) + " (mask " + hex(m) + ").");
                  }};
    });

    auto* dump = app.add_subcommand("dump-mem", "Copy a range of the chip's memory into a file");
    auto daddr = std::make_shared<std::string>();
    auto dsize = std::make_shared<std::string>();
    auto dfile = std::make_shared<std::string>();
    dump->add_option("address", *daddr, "Start address (a multiple of 4)")->required();
    dump->add_option("size", *dsize, "Bytes to read")->required();
    dump->add_option("file", *dfile, "File to write")->required();
    dump->callback([&chosen, daddr, dsize, dfile] {
        const uint32_t a = parse_number(*daddr, "address"), n = parse_number(*dsize, "size");
        // Only the address has to be aligned; dump_mem cuts the last word, so the size may be any
        // number of bytes.
        if (a % 4 != 0)
            throw UsageError("dump-mem reads whole words: the address must be a multiple of 4.");
        const std::string path = *dfile;
        chosen = {false, true, [a, n, path](Session& s) { dump_mem(s, a, n, path); }};
    });

    auto* load = app.add_subcommand("load-ram", "Load an ELF file or image into the chip's RAM and run it");
    auto lfile = std::make_shared<std::string>();
    load->add_option("file", *lfile, "ELF file or image file")->required()->check(CLI::ExistingFile);
    load->callback([&chosen, lfile] {
        // Read once during parsing, so a file that cannot be read fails before a board is
        // connected, and each board gets the same bytes.
        const Bytes data = read_file(*lfile);
        // No reset afterwards: it would stop the code that was just started in RAM.
        chosen = {false, false, [data](Session& s) { load_ram(s, data); }};
    });
}

void add_flash_commands(CLI::App& app, DeviceCommand& chosen) {
    auto* write =
        app.add_subcommand("write-flash", "Write files to flash at the given addresses, then verify them");
    auto wargs = std::make_shared<std::vector<std::string>>();
    // The flags and the flash parameters write into this object's members; the callback then
    // copies it for the stored command.
    auto wopts = std::make_shared<WriteOptions>();
    write->add_option("address_file", *wargs, "ADDRESS FILE pairs")->required();
    add_flash_param_options(*write, wopts->params, "keep (as the boot image has it), ");
    write->add_flag("--no-compress", wopts->no_compress, "Send the data uncompressed");
    write->add_flag("--no-verify", wopts->no_verify, "Skip the digest check after writing");
    write->add_flag("--erase-all", wopts->erase_all, "Erase the whole flash first");
    write->add_flag("--force", wopts->force,
                    "Write even an image built for another chip or damaged inside, and a flash size larger "
                    "than the board's");
    write->callback([&chosen, wargs, wopts] {
        std::vector<AddressedFile> files = addressed_files(*wargs, "write-flash");
        const WriteOptions o = *wopts;
        chosen = {true, true, [files, o](Session& s) { write_flash(s, files, o); }};
    });

    auto* read = app.add_subcommand("read-flash", "Copy a range of flash into a file");
    auto raddr = std::make_shared<std::string>();
    auto rsize = std::make_shared<std::string>();
    auto rfile = std::make_shared<std::string>();
    read->add_option("address", *raddr, "Start address")->required();
    read->add_option("size", *rsize, "Bytes to read (K and M suffixes allowed)")->required();
    read->add_option("file", *rfile, "File to write")->required();
    read->callback([&chosen, raddr, rsize, rfile] {
        const uint32_t a = parse_number(*raddr, "address"), n = parse_number(*rsize, "size");
        const std::string path = *rfile;
        chosen = {true, true, [a, n, path](Session& s) {
                      // read_flash returns the whole range before write_file is called, so a
                      // failed read leaves the target file alone.
                      write_file(path, road::read_flash(s.esp(), a, n, s));
                      s.line("Read " + std::to_string(n) + " bytes at " + hex(a) + " into " + path + ".");
                  }};
    });

    auto* verify = app.add_subcommand("verify-flash", "Check that the flash holds the given files");
    auto vargs = std::make_shared<std::vector<std::string>>();
    verify->add_option("address_file", *vargs, "ADDRESS FILE pairs")->required();
    verify->callback([&chosen, vargs] {
        std::vector<AddressedFile> files = addressed_files(*vargs, "verify-flash");
        chosen = {true, true, [files](Session& s) { verify_flash(s, files); }};
    });

    app.add_subcommand("erase-flash", "Erase the whole flash")->callback([&chosen] {
        chosen = {true, true, [](Session& s) {
                      // Set before the erase starts, so the session already knows that it covers
                      // the whole flash when the road first reports to it.
                      s.set_whole_erase(true);
                      road::erase_chip(s.esp(), s);
                  }};
    });
    auto* region = app.add_subcommand("erase-region", "Erase a range of flash (whole 4 KiB sectors)");
    auto eaddr = std::make_shared<std::string>();
    auto esize = std::make_shared<std::string>();
    region->add_option("address", *eaddr, "Start address, a multiple of 4096")->required();
    region->add_option("size", *esize, "Bytes to erase, a multiple of 4096")->required();
    region->callback([&chosen, eaddr, esize] {
        const uint32_t a = parse_number(*eaddr, "address"), n = parse_number(*esize, "size");
        // Flash is erased in sectors of 4096 bytes, so other values are refused rather than
        // rounded: 0x1000 passes, 0x1800 leaves a remainder of 2048 and is a usage error.
        if (a % 4096 != 0 || n % 4096 != 0)
            throw UsageError(
                "erase-region erases whole sectors: address and size must be multiples of 4096.");
        chosen = {true, true, [a, n](Session& s) { road::erase_region(s.esp(), a, n, s); }};
    });
    app.add_subcommand("run", "Start the firmware in flash (reset the board, or leave the loader)")
        ->callback([&chosen] {
            // run_firmware does its own reset or hand-over, so --after must not act on the chip
            // once the firmware is running.
            chosen = {false, false, run_firmware};
        });
}

} // namespace romlinkcli
