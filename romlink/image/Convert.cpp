/*
 * Converts the loadable sections of a linked ELF file into the files a chip boots from.
 * elf_to_image() checks the chip and the machine, then hands over to the ESP8266 or the
 * ESP32-family path. Both take the sections in address order, split them into flash-mapped and RAM
 * pieces, merge the flash ones into one block per window, fill an Image and let write_image() lay
 * out the bytes. The ESP8266 path may yield a second, headerless file with the flash code; the
 * ESP32 path yields one file and keeps mapped data in step with the MMU pages.
 */
#include "romlink/image/Convert.h"

#include <algorithm>

#include "romlink/image/ByteReader.h"
#include "romlink/image/Checksums.h"

namespace romlink::image {
namespace {

constexpr uint32_t MMU_PAGE = 0x10000;
constexpr uint32_t APP_DESC_MAGIC = 0xABCD5432;
constexpr std::size_t APP_DESC_OFFSET = 0x20;
constexpr std::size_t APP_ELF_SHA256_OFFSET = 0xB0;
constexpr uint32_t ESP8266_FLASH_BASE = 0x40200000;

struct Piece {
    uint32_t addr;
    Bytes data;
    uint32_t end() const { return addr + static_cast<uint32_t>(data.size()); }
};

// The sections that go into an image, in address order.
std::vector<Piece> loadable_pieces(const ElfFile& elf) {
    std::vector<Piece> pieces;
    for (const ElfSection& s : elf.sections)
        if (s.loadable())
            pieces.push_back({s.addr, s.data});
    // Sorting comes first because the overlap test compares neighbours only, and merged() and
    // joined_adjacent() depend on the order.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.addr < b.addr; });
    for (std::size_t i = 1; i < pieces.size(); ++i)
        if (pieces[i].addr < pieces[i - 1].end())
            throw ImageError("ELF sections at " + hex32(pieces[i - 1].addr) + " and " +
                             hex32(pieces[i].addr) + " overlap.");
    return pieces;
}

// One piece from all pieces, gaps filled with zeros.
Piece merged(const std::vector<Piece>& pieces) {
    // Needs at least one piece, sorted and without overlap: front() is read unconditionally, and
    // the unsigned gap would wrap for a piece that starts before out ends. For pieces at
    // 0x40200010 (0x20 bytes) and 0x40200040 the gap is 0x10 zeros.
    Piece out{pieces.front().addr, {}};
    for (const Piece& p : pieces) {
        out.data.append(p.addr - out.end(), '\0');
        out.data += p.data;
    }
    return out;
}

// Pieces that touch (end == next start) joined, to stay within 16 segments.
std::vector<Piece> joined_adjacent(const std::vector<Piece>& pieces) {
    std::vector<Piece> out;
    for (const Piece& p : pieces) {
        if (!out.empty() && out.back().end() == p.addr)
            out.back().data += p.data;
        else
            out.push_back(p);
    }
    return out;
}

// Packs the size code into the high four bits and the frequency code into the low four: size 2
// with frequency 0 gives 0x20.
uint8_t size_freq(const ConvertOptions& o, uint8_t default_size) {
    return static_cast<uint8_t>((o.params.size_code.value_or(default_size) << 4) |
                                (o.params.freq_code.value_or(0) & 0xF));
}

void check_machine(const ElfFile& elf, const ChipFormat& chip) {
    if (elf.machine != chip.elf_machine)
        throw ImageError("This ELF file is built for machine " + std::to_string(elf.machine) + ", but " +
                         chip.name + " needs machine " + std::to_string(chip.elf_machine) + " (" +
                         (chip.elf_machine == EM_RISCV ? "RISC-V" : "Xtensa") + ").");
}

std::vector<ConvertedFile> esp8266_images(const ElfFile& elf, const ConvertOptions& o) {
    std::vector<Piece> ram, flash;
    for (Piece& p : loadable_pieces(elf)) {
        // Pieces are assigned by their start address, so one that begins inside the window still
        // needs its end checked.
        if (o.chip->irom.contains(p.addr)) {
            if (p.end() > o.chip->irom.end)
                throw ImageError("Flash code at " + hex32(p.addr) +
                                 " runs past the end of the flash window.");
            flash.push_back(std::move(p));
        } else {
            ram.push_back(std::move(p));
        }
    }
    if (ram.empty() && flash.empty())
        throw ImageError("The ELF file has no sections to load.");
    Image image;
    image.kind = o.esp8266_version == 2 ? ImageKind::Esp8266V2 : ImageKind::Esp8266V1;
    image.flash_mode = o.params.mode.value_or(2);
    image.flash_size_freq = size_freq(o, 4);
    image.entry = elf.entry;
    // Kept as separate segments even when adjacent, as the loaders expect.
    for (const Piece& p : ram)
        image.segments.push_back({p.addr, p.data, 0});

    std::vector<ConvertedFile> files;
    if (o.esp8266_version == 2) {
        // With code at 0x40201010 the file belongs at 0x40201010 - 0x40200000 - 0x10 = 0x1000,
        // since the 16-byte version-2 header comes before the code. Without flash code the offset
        // stays 0.
        uint32_t app_offset = 0;
        if (!flash.empty()) {
            const Piece code = merged(flash);
            // The code is linked to run from the image's offset 0x10.
            app_offset = (code.addr - ESP8266_FLASH_BASE - 0x10);
            image.irom = code.data;
        }
        files.push_back({app_offset, write_image(image)});
        return files;
    }
    // The version-1 image holds just the RAM segments. Flash code goes out raw at its distance
    // from the flash base: code at 0x40210000 lands at 0x10000.
    files.push_back({0, write_image(image)});
    if (!flash.empty()) {
        const Piece code = merged(flash);
        files.push_back({code.addr - ESP8266_FLASH_BASE, code.data});
    }
    return files;
}

std::vector<ConvertedFile> esp32_image(const ElfFile& elf, const Bytes& elf_file, const ConvertOptions& o) {
    std::vector<Piece> drom, irom, ram;
    // The constants window is tested first, so a piece that lies in both windows counts as
    // constants. Outside both, addresses from 0x10000000 up count as RAM and lower ones are
    // refused.
    for (Piece& p : loadable_pieces(elf)) {
        if (o.chip->drom.contains(p.addr))
            drom.push_back(std::move(p));
        else if (o.chip->irom.contains(p.addr))
            irom.push_back(std::move(p));
        else if (p.addr >= 0x10000000)
            ram.push_back(std::move(p));
        else
            throw ImageError("ELF section at " + hex32(p.addr) +
                             " is neither in RAM nor in a flash window of " + o.chip->name + ".");
    }
    if (drom.empty() && irom.empty() && ram.empty())
        throw ImageError("The ELF file has no sections to load.");

    Image image;
    image.kind = ImageKind::Esp32;
    image.flash_mode = o.params.mode.value_or(2);
    image.flash_size_freq = size_freq(o, 2);
    image.entry = elf.entry;
    image.ext.chip_id = o.chip->image_chip_id;
    image.ext.min_chip_rev_full = o.min_chip_rev_full;
    image.ext.max_chip_rev_full = o.max_chip_rev_full;
    image.ext.hash_appended = o.append_digest;

    // Position where the next segment record starts.
    std::size_t pos = ESP32_HEADER_SIZE;
    // Pads as write_body() does on writing, so pos stays equal to the real file position. Five
    // bytes of data are padded to 8 and, with the 8-byte record header, move pos by 16.
    auto add = [&](uint32_t addr, Bytes data) {
        data.resize((data.size() + 3) & ~std::size_t(3), '\0');
        pos += 8 + data.size();
        image.segments.push_back({addr, std::move(data), 0});
    };
    // A mapped segment's data must sit at a file offset congruent to its
    // address modulo the 64 KiB MMU page; a zero segment at load address 0
    // fills the gap.
    auto add_mapped = [&](const Piece& p) {
        // The data starts 8 bytes after pos, and the 16 in the gap covers two record headers, the
        // filler's and the segment's own. With pos 0x5020 and address 0x42010020 the gap is
        // 0xAFF0: the filler ends at 0x10018 and the data starts at 0x10020, which matches the
        // address within the page.
        if ((pos + 8) % MMU_PAGE != p.addr % MMU_PAGE) {
            const uint32_t gap = static_cast<uint32_t>((p.addr - pos - 16) % MMU_PAGE);
            add(0, Bytes(gap, '\0'));
        }
        add(p.addr, p.data);
    };
    // Constants go first so that, when they need no filler, their data starts at file offset 0x20,
    // after the 24-byte header and one 8-byte record header. The app description is looked for
    // there.
    if (!drom.empty())
        add_mapped(merged(drom));
    for (const Piece& p : joined_adjacent(ram))
        add(p.addr, p.data);
    if (!irom.empty())
        add_mapped(merged(irom));

    Bytes out = write_image(image);
    // An app records the SHA-256 of its ELF file in its description; the
    // checksum does not cover it but the digest does, so rewrite both.
    if (!image.segments.empty() && image.segments.front().data.size() >= 0x100 &&
        get_u32(out, APP_DESC_OFFSET) == APP_DESC_MAGIC) {
        // File offset 0xB0 is index 0x90 in the first segment, whose data starts at 0x20. The
        // 0x100-byte minimum keeps the 32 replaced bytes inside the data, so no length or position
        // changes.
        image.segments.front().data.replace(APP_ELF_SHA256_OFFSET - APP_DESC_OFFSET, DIGEST_SIZE,
                                            sha256(elf_file));
        out = write_image(image);
    }
    return {{0, out}};
}

} // namespace

std::vector<ConvertedFile> elf_to_image(const ElfFile& elf, const Bytes& elf_file,
                                        const ConvertOptions& options) {
    if (!options.chip)
        throw ImageError("Choose the chip to convert for.");
    check_machine(elf, *options.chip);
    if (options.chip->family == Family::Esp8266)
        return esp8266_images(elf, options);
    return esp32_image(elf, elf_file, options);
}

} // namespace romlink::image
