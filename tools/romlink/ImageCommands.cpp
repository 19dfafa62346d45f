/*
 * Puts three subcommands on the command line that need no board: one reports on an image file, one
 * converts an ELF file, one packs images into a zip. Parsing does none of the work; a subcommand's
 * callback stores a closure in the caller's FileCommand, and the work starts when the caller runs
 * that with an Output. Bad input ends in UsageError and a failed check or write in FatalError, so
 * returning normally means success. Results go through Output with an empty port, since no board
 * is involved.
 */
#include "ImageCommands.h"

#include <zip.h>

#include <cstdio>

#include "DeviceCommands.h"
#include "romlink/image/Checksums.h"
#include "romlink/image/Convert.h"
#include "romlink/image/Elf.h"
#include "romlink/image/Image.h"

namespace romlinkcli {
namespace img = romlink::image;
using romlink::FatalError;

namespace {

// Two digits at least, so 7 becomes "0x07".
std::string byte_hex(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

// The order decides: address 0 counts as padding before the chip's ranges are looked at. Without a
// chip format the flash ranges are unknown, so any other address is called RAM.
std::string region_of(uint32_t addr, const img::ChipFormat* chip) {
    if (addr == 0)
        return "padding";
    if (chip && chip->irom.contains(addr))
        return "flash code";
    if (chip && chip->drom.contains(addr))
        return "flash data";
    return "RAM";
}

// Prints the whole report before it fails on a damaged image, so the user still sees the header
// and segments that go with the bad check.
void image_info(Output& out, const GlobalOptions& global, const std::string& path) {
    const img::Bytes file = read_file(path);
    // Null for "auto". The family then stays empty, and read_image() has to work without that
    // hint.
    const img::ChipFormat* chip = chip_format_option(global.chip);
    std::optional<img::Family> family;
    if (chip)
        family = chip->family;
    const img::ReadImage read = img::read_image(file, family);
    const img::Image& image = read.image;
    const img::ImageCheck& check = read.check;
    // With "auto", the chip is taken from the image itself. The image kind must agree with the
    // format's family; within the ESP32 family the chip ID in the extended header must match as
    // well, while an ESP8266 format is accepted without comparing IDs. The first match wins, and
    // with no match chip stays null.
    if (!chip)
        for (const img::ChipFormat& c : img::chip_formats())
            if ((image.kind == img::ImageKind::Esp32) == (c.family == img::Family::Esp32) &&
                (c.family == img::Family::Esp8266 || c.image_chip_id == image.ext.chip_id)) {
                chip = &c;
                break;
            }
    const std::vector<img::NamedCode> no_table;
    auto v = [&](const std::string& key, const std::string& label, const std::string& text) {
        out.value("", key, label, text);
    };
    v("format", "Format", img::kind_name(image.kind));
    if (chip)
        v("chip", "Chip", chip->name);
    v("entry", "Entry point", hex(image.entry));
    v("flash_mode", "Flash mode", img::name_of(img::flash_modes(), image.flash_mode));
    // The size and frequency codes are looked up in tables that belong to the chip, unlike the
    // flash mode, whose table is shared. With no chip known the raw code is shown in hex.
    v("flash_size", "Flash size",
      chip ? img::name_of(chip->sizes, image.size_code()) : byte_hex(image.size_code()));
    v("flash_freq", "Flash frequency",
      chip ? img::name_of(chip->frequencies, image.freq_code()) : byte_hex(image.freq_code()));
    if (image.kind == img::ImageKind::Esp32) {
        const img::Esp32Extension& e = image.ext;
        v("chip_id", "Chip ID in header", hex(e.chip_id, 4));
        // The field holds major * 100 + minor, the same form revision() produces: 301 prints as
        // "3.1".
        v("min_rev", "Minimum chip revision",
          std::to_string(e.min_chip_rev_full / 100) + "." + std::to_string(e.min_chip_rev_full % 100));
        // Both 0xFFFF and 0 are shown as no limit, so neither is split into major and minor.
        v("max_rev", "Maximum chip revision",
          e.max_chip_rev_full == 0xFFFF || e.max_chip_rev_full == 0
              ? std::string("no limit")
              : std::to_string(e.max_chip_rev_full / 100) + "." + std::to_string(e.max_chip_rev_full % 100));
        v("wp_pin", "WP pin", e.wp_pin == 0xEE ? std::string("not used") : std::to_string(e.wp_pin));
    }
    if (image.kind == img::ImageKind::Esp8266V2)
        v("irom", "Flash code", std::to_string(image.irom.size()) + " bytes at offset 0x10");
    v("segments", "Segments", std::to_string(image.segments.size()));
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const img::Segment& s = image.segments[i];
        char text[128];
        std::snprintf(text, sizeof text, "%2zu: load 0x%08x, %7zu bytes, file offset 0x%06zx, %s", i, s.addr,
                      s.data.size(), s.file_offset, region_of(s.addr, chip).c_str());
        out.line("", text);
    }
    v("checksum", "Checksum",
      byte_hex(check.stored_checksum) +
          (check.checksum_ok() ? " (valid)"
                               : " (invalid, computed " + byte_hex(check.computed_checksum) + ")"));
    // The digest and the CRC are optional parts of an image. An image without one gets no line for
    // it, rather than a line saying it is invalid.
    if (check.stored_digest)
        v("sha256", "SHA-256 digest",
          img::to_hex(*check.stored_digest) +
              (check.digest_ok() ? " (valid)"
                                 : " (invalid, computed " + img::to_hex(check.computed_digest) + ")"));
    if (check.stored_crc)
        v("crc", "CRC-32",
          hex(*check.stored_crc) +
              (check.crc_ok() ? " (valid)" : " (invalid, computed " + hex(check.computed_crc) + ")"));
    // Extra bytes are reported but are no failure: a 5000-byte file holding a 4096-byte image goes
    // on for 904 bytes. The comparison also keeps the unsigned subtraction from wrapping.
    if (check.length < file.size())
        out.line("", "The file goes on for " + std::to_string(file.size() - check.length) +
                         " bytes after the image.");
    // Names just the first check that failed, in the order checksum, digest, CRC; the lines above
    // show the state of the others.
    if (!check.ok())
        throw FatalError(path + " is damaged: " +
                         std::string(!check.checksum_ok() ? "its checksum"
                                     : !check.digest_ok() ? "its SHA-256 digest"
                                                          : "its CRC") +
                         " does not match its contents.");
}

// The options of elf2image as typed, still unchecked; elf2image() turns the names and revisions
// into codes. An empty max_rev means that the option was not given.
struct ConvertArgs {
    std::string elf;
    std::string output;
    int version = 1;
    bool no_digest = false;
    std::string min_rev = "0";
    std::string max_rev;
    FlashParamNames params;
};

// Turns an option's name into the code for the header. "keep" gives an empty optional, which is
// how ConvertOptions is told that nothing was chosen; an unknown name is a usage error that lists
// the names the table has.
std::optional<uint8_t> convert_code(const std::vector<img::NamedCode>& table, const std::string& name,
                                    const std::string& what) {
    if (name == "keep")
        return std::nullopt;
    if (auto code = img::code_of(table, name))
        return code;
    throw UsageError("Flash " + what + " \"" + name + "\" is not one of: " + img::names_of(table) + ".");
}

// "1.3" -> 103
uint16_t revision(const std::string& text) {
    // Without a dot, find() returns npos and substr() takes the whole text as the major part. "3"
    // therefore gives 300 and "3.1" gives 301, while "3." is refused because parse_number()
    // rejects the empty minor part.
    const auto dot = text.find('.');
    const uint32_t major = parse_number(text.substr(0, dot), "chip revision");
    const uint32_t minor = dot == std::string::npos ? 0 : parse_number(text.substr(dot + 1), "chip revision");
    // A minor part above 99 would run into the major digits. The largest result, 600 * 100 + 99 =
    // 60099, fits in 16 bits and stays below 0xFFFF, which image_info() shows as no limit.
    if (major > 600 || minor > 99)
        throw UsageError("Bad chip revision \"" + text + "\": give MAJOR.MINOR, e.g. 3.1.");
    return static_cast<uint16_t>(major * 100 + minor);
}

// Drops the extension, but only when the last dot lies in the file name: "out/app.elf" gives
// "out/app", while "out.d/app" is returned whole.
std::string stem(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot)
                                                                                   : path;
}

void elf2image(Output& out, const GlobalOptions& global, const ConvertArgs& a) {
    const img::Bytes file = read_file(a.elf);
    const img::ElfFile elf = img::read_elf(file);
    const img::ChipFormat* chip = chip_format_option(global.chip);
    // With "auto", a RISC-V ELF file is converted for the esp32c3. For any other machine the user
    // has to choose, since the ELF file does not say which chip is meant.
    if (!chip) {
        if (elf.machine == img::EM_RISCV)
            chip = img::find_chip_format("esp32c3");
        else
            throw UsageError("Several chips run this ELF file's machine; choose one with --chip (" +
                             img::chip_format_keys() + ").");
    }
    img::ConvertOptions o;
    o.chip = chip;
    // The size and frequency names are looked up in the chosen chip's own tables, so the chip must
    // be settled before this point.
    o.params.mode = convert_code(img::flash_modes(), a.params.mode, "mode");
    o.params.size_code = convert_code(chip->sizes, a.params.size, "size");
    o.params.freq_code = convert_code(chip->frequencies, a.params.freq, "frequency");
    if (a.version != 1 && a.version != 2)
        throw UsageError("--version is 1 or 2.");
    // The default version 1 passes for every family, so chips other than the ESP8266 need no
    // special case here.
    if (a.version == 2 && chip->family != img::Family::Esp8266)
        throw UsageError("--version 2 exists for the ESP8266 only.");
    o.esp8266_version = a.version;
    o.append_digest = !a.no_digest;
    o.min_chip_rev_full = revision(a.min_rev);
    // Left alone when the option is missing, so that the default in ConvertOptions stands.
    if (!a.max_rev.empty())
        o.max_chip_rev_full = revision(a.max_rev);
    const std::vector<img::ConvertedFile> files = img::elf_to_image(elf, file, o);
    const std::string base = a.output.empty() ? stem(a.elf) : a.output;
    // A single result takes the --output name exactly, or the ELF name with ".bin". Several
    // results need distinct names, so the flash offset goes in, padded to five digits: "-o fw.bin"
    // with offsets 0 and 0x10000 gives fw-0x00000.bin and fw-0x10000.bin.
    for (const img::ConvertedFile& f : files) {
        std::string path;
        if (files.size() == 1)
            path = a.output.empty() ? base + ".bin" : a.output;
        else
            path = stem(base) + "-" + hex(f.flash_offset, 5) + ".bin";
        write_file(path, f.data);
        out.line("", "Wrote " + path + " (" + std::to_string(f.data.size()) + " bytes, for flash offset " +
                         hex(f.flash_offset) + ").");
        // Output drops records in text mode, so there the line above is the whole report; JSON
        // mode gets both.
        out.record("", JsonObject()
                           .field("event", "file")
                           .field("path", path)
                           .field("offset", f.flash_offset)
                           .field("bytes", int64_t(f.data.size())));
    }
}

// Builds the archive under a temporary name and renames it at the end, so a failed run does not
// leave a partial archive under the output name.
void pack_archive(Output& out, const std::string& output, const std::vector<std::string>& args) {
    const std::vector<AddressedFile> files = addressed_files(args, "pack-archive");
    // The window takes no image beyond the largest flash of the chips it writes.
    constexpr uint64_t LARGEST_FLASH = 16u << 20;
    // Summed in 64 bits, so an address near the top of 32 bits cannot wrap to a small one. An
    // image may end exactly at the limit: 0x1000 bytes at 0xFFF000 pass, and one byte more is
    // refused.
    for (const AddressedFile& f : files)
        if (f.address + uint64_t(f.data.size()) > LARGEST_FLASH)
            throw UsageError(f.path + " at " + hex(f.address) +
                             " ends past 16 MiB, beyond the largest flash.");
    const std::string part = output + ".part";
    // A leftover from an interrupted run must go first, because ZIP_EXCL makes zip_open() fail on
    // a file that exists.
    std::remove(part.c_str());
    int error = 0;
    zip_t* archive = zip_open(part.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        // There is no archive to ask for the message yet, so it is made from the bare error code.
        // The text is copied before zip_error_fini() frees it.
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw FatalError("Cannot create " + output + ": " + text + ".");
    }
    // Ends the command, as it always throws. The message is copied first because zip_discard()
    // frees the archive that owns it. It also serves after a failed zip_close(), which leaves the
    // archive open and still to be discarded.
    auto fail = [&](const std::string& what) {
        const std::string text = zip_strerror(archive);
        zip_discard(archive);
        std::remove(part.c_str());
        throw FatalError("Cannot write " + output + ": " + what + ": " + text + ".");
    };
    // The entry names cannot collide: addressed_files() has refused empty and overlapping files,
    // so no two share an address.
    for (const AddressedFile& f : files) {
        // The window names each entry by its flash address.
        const std::string name = hex(f.address);
        // The last argument 0 leaves the buffer with its owner, the files vector; libzip neither
        // copies it nor frees it.
        zip_source_t* source = zip_source_buffer(archive, f.data.data(), f.data.size(), 0);
        if (!source)
            fail(name);
        // The archive takes over the source only on success; after a failure it must be freed
        // here.
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            fail(name);
        }
    }
    // The buffers must live until the archive is closed, which is here.
    if (zip_close(archive) != 0)
        fail("closing");
    // Reached only when zip_close() has written everything, so the output name receives a complete
    // archive.
    if (std::rename(part.c_str(), output.c_str()) != 0) {
        std::remove(part.c_str());
        throw FatalError("Cannot write " + output + ".");
    }
    for (const AddressedFile& f : files)
        out.line("", hex(f.address) + "  " + f.path + " (" + std::to_string(f.data.size()) + " bytes)");
    out.line("", "Wrote " + output + " with " + std::to_string(files.size()) + " images.");
}

} // namespace

// Both references are captured by the callbacks, and global by two of the stored actions too, so
// both objects must outlive the parse, and global the running of the action.
void add_image_commands(CLI::App& app, const GlobalOptions& global, FileCommand& chosen) {
    auto info = app.add_subcommand("image-info",
                                   "Show an image's header and segments and check its checksum and digest");
    // CLI11 writes into the bound variable during the parse, after this function has returned. The
    // callback's copy of the shared pointer keeps that variable alive until then.
    auto info_file = std::make_shared<std::string>();
    info->add_option("file", *info_file, "Image file")->required();
    info->callback([&chosen, &global, info_file] {
        // Copied out, so that the stored action has its own value and no longer depends on the
        // parser's storage.
        const std::string path = *info_file;
        chosen = [&global, path](Output& out) { image_info(out, global, path); };
    });

    auto convert =
        app.add_subcommand("elf2image", "Turn an ELF file into the image file(s) a chip boots from");
    auto args = std::make_shared<ConvertArgs>();
    // Mode, size and frequency in that order. These replace the "keep" defaults of FlashParamNames
    // and must be set before the options are parsed over them.
    args->params = {"dio", "keep", "40m"};
    convert->add_option("elf", args->elf, "ELF file")->required();
    convert->add_option("-o,--output", args->output,
                        "Output file (several files: their names get the flash offset added)");
    convert->add_option("--version", args->version, "ESP8266 image version, 1 or 2")->capture_default_str();
    convert->add_flag("--no-digest", args->no_digest, "ESP32 family: append no SHA-256 digest");
    convert->add_option("--min-rev", args->min_rev, "ESP32 family: lowest chip revision, MAJOR.MINOR")
        ->capture_default_str();
    convert->add_option("--max-rev", args->max_rev, "ESP32 family: highest chip revision, MAJOR.MINOR");
    add_flash_param_options(*convert, args->params, "");
    convert->callback([&chosen, &global, args] {
        const ConvertArgs a = *args;
        chosen = [&global, a](Output& out) { elf2image(out, global, a); };
    });

    auto pack = app.add_subcommand("pack-archive",
                                   "Pack images with their flash addresses into a firmware archive (zip)");
    auto output = std::make_shared<std::string>();
    auto files = std::make_shared<std::vector<std::string>>();
    pack->add_option("-o,--output", *output, "Archive to write")->required();
    pack->add_option("address_file", *files, "ADDRESS FILE pairs")->required();
    // Takes no global options, because the archive depends on nothing but the addresses and files
    // given.
    pack->callback([&chosen, output, files] {
        const std::string o = *output;
        const std::vector<std::string> f = *files;
        chosen = [o, f](Output& out) { pack_archive(out, o, f); };
    });
}

} // namespace romlinkcli
