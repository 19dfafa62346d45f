// Planning, writing and verifying images.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "romlink/flasher/Flasher.h"
#include "romlink/flasher/Hex.h"
#include "romlink/flasher/RomErase.h"
#include "romlink/image/Checksums.h"
#include "romlink/image/Patch.h"

namespace romlink::flasher {
namespace {

std::string label(const Image& image) {
    return image.name.empty() ? "the image at " + hex8(image.address)
                              : image.name + " at " + hex8(image.address);
}

const char* const NOTHING_WRITTEN = " Nothing was written.";

// Throws Refused with the index set first, so that fill may add to it or replace it. The suffix is
// true only while this runs before the first erase or write, which is why write_images calls
// check_plan and resolve_params ahead of both.
[[noreturn]] void refuse(RefusalKind kind, const std::string& what, std::size_t index = 0,
                         const std::function<void(Refused&)>& fill = {}) {
    throw Refused::with(kind, what + NOTHING_WRITTEN, [&](Refused& r) {
        r.index = index;
        if (fill)
            fill(r);
    });
}

std::string chip_name(const std::string& link_name) {
    return link_name;
}

// Without a built_for name, the two wrong-chip cases fall back to naming the place in the image.
// The text is empty for None, which check_images does not pass on.
std::string problem_text(const image::ImageVerdict& check, const Image& image, const ESPLoader& esp) {
    using image::ImageProblem;
    switch (check.problem) {
    case ImageProblem::OtherChip:
    case ImageProblem::NotForThisFamily:
        if (!check.built_for.empty())
            return "This firmware is built for the " + chip_name(check.built_for) + ", but the board is an " +
                   esp.CHIP_NAME() + ".";
        return "The image at " + hex8(check.at) + " in " + label(image) + " is not built for the " +
               esp.CHIP_NAME() + " on the board.";
    case ImageProblem::BadChecksum:
        return "The image at " + hex8(check.at) + " in " + label(image) +
               " is damaged: its checksum does not match its content.";
    case ImageProblem::BadDigest:
        return "The image at " + hex8(check.at) + " in " + label(image) +
               " is damaged: its SHA-256 digest does not match its content.";
    case ImageProblem::Truncated:
        return "The image at " + hex8(check.at) + " in " + label(image) + " is cut short.";
    case ImageProblem::NoBootImage:
        return label(image) + " covers the boot image's place at " + hex8(check.at) +
               " but holds no image there, so the " + esp.CHIP_NAME() + " would not start.";
    case ImageProblem::None:
        break;
    }
    return {};
}

// The header code a name stands for, "keep" being none.
std::optional<uint8_t> param_code(const std::vector<image::NamedCode>& table, const std::string& name,
                                  const std::string& what, const std::string& chip) {
    if (name == "keep")
        return std::nullopt;
    if (auto code = image::code_of(table, name))
        return code;
    // refuse does not return, so every path that leaves this function normally carries either a
    // code or the nullopt of "keep".
    refuse(RefusalKind::BadFlashParam, "Flash " + what + " \"" + name + "\" does not exist on " + chip +
                                           "; choose one of: keep, " + image::names_of(table) + ".");
}

// Shifts the link's size codes down to plain nibbles, so that the same table serves for looking up
// a name and for decoding a header byte: 0x20 becomes 2, which is what b3 >> 4 gives in
// params_text.
std::vector<image::NamedCode> link_sizes(const ESPLoader& esp) {
    std::vector<image::NamedCode> sizes;
    // The link keeps each code where the header byte has it (high nibble).
    for (const FlashSizeCode& size : esp.FLASH_SIZES())
        sizes.push_back({size.name, static_cast<uint8_t>(size.code >> 4)});
    return sizes;
}

// A code without a value leaves that header field as it is. size_bytes is set only when a size
// code was resolved, so "keep" for the size also skips the later flash_set_parameters call.
struct ResolvedParams {
    image::FlashParams codes;
    std::optional<uint64_t> size_bytes;
};

// The header values the options stand for; refused where the chip does not
// know a name or the board's flash is smaller than the size given.
ResolvedParams resolve_params(ESPLoader& esp, const FlashParamNames& names, bool force) {
    ResolvedParams out;
    // This comes before the format lookup, so a chip without a known image format is refused only
    // when a flash parameter was asked for.
    if (!names.any())
        return out;
    const image::ChipFormat* chip = image::find_chip_format(esp.CHIP_NAME());
    if (!chip)
        refuse(RefusalKind::BadFlashParam, "This build knows no image format of " + esp.CHIP_NAME() +
                                               ", so it cannot set flash parameters; use keep.");
    std::string size = names.size;
    const std::optional<uint64_t> board = board_flash_size(esp);
    if (size == "detect") {
        // The size byte is bits 16 to 23 of the flash id: an id of 0x00164020 hands on 0x16. The
        // id is read only when the board's size is known; otherwise the detection counts as
        // failed.
        const std::optional<std::string> found =
            board ? detected_flash_size_name(static_cast<uint8_t>(esp.flash_id() >> 16)) : std::nullopt;
        if (!found)
            refuse(RefusalKind::BadFlashParam,
                   "The flash does not tell its size; give it with --flash-size.");
        // The detected name takes the place of "detect", so it passes through the same table
        // lookup and size comparison as a name given by hand.
        size = *found;
    }
    out.codes.mode = param_code(image::flash_modes(), names.mode, "mode", esp.CHIP_NAME());
    out.codes.size_code = param_code(link_sizes(esp), size, "size", esp.CHIP_NAME());
    out.codes.freq_code = param_code(chip->frequencies, names.freq, "frequency", esp.CHIP_NAME());
    // This guard keeps the word "keep" away from flash_size_bytes. The comparison needs a known
    // board size, so with an unknown one any size in the chip's table is accepted. An equal size
    // passes; 8 MB on a 4 MB board is refused unless forced.
    if (out.codes.size_code) {
        out.size_bytes = flash_size_bytes(size);
        if (board && *out.size_bytes > *board && !force)
            refuse(RefusalKind::BadFlashParam,
                   "Flash size " + size + " is more than the board's flash holds (" +
                       std::to_string(*board / 1024 / 1024) +
                       " MB): the firmware would look for flash that is not there. Give the real size, or "
                       "--force.");
    }
    return out;
}

// Where in an image's data the boot image starts, when the data covers the
// chip's boot image offset.
std::optional<std::size_t> boot_offset_in(const Image& image, const ESPLoader& esp) {
    const uint32_t boot = esp.BOOTLOADER_FLASH_OFFSET();
    // The range is half open: an image at 0 with 0x1000 bytes does not cover a boot offset of
    // 0x1000, while one byte more makes it do so, with 0x1000 as the result.
    if (boot < image.address || boot >= image.address + image.size)
        return std::nullopt;
    return boot - image.address;
}

// Needs at least four bytes from `at` and a chip with a known format, since chip is used without a
// test. Both hold for the call in write_images: it follows a successful patch, and resolve_params
// has already refused unknown chips. The low nibble of the fourth byte is the frequency and the
// high one the size, so 0x4F splits into size code 4 and frequency code 0xF.
std::string params_text(const Bytes& data, std::size_t at, const ESPLoader& esp) {
    const image::ChipFormat* chip = image::find_chip_format(esp.CHIP_NAME());
    const auto b2 = static_cast<uint8_t>(data[at + 2]), b3 = static_cast<uint8_t>(data[at + 3]);
    return "mode " + image::name_of(image::flash_modes(), b2) + ", size " +
           image::name_of(link_sizes(esp), b3 >> 4) + ", frequency " +
           image::name_of(chip->frequencies, b3 & 0xF);
}

void check_images(ESPLoader& esp, const std::vector<Image>& images) {
    const image::ChipFormat* chip = image::find_chip_format(esp.CHIP_NAME());
    if (!chip)
        return; // a family the image library does not know: nothing to hold it to
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Each image is read in full here and again when it is written, so `read` has to be
        // repeatable and give the same bytes each time. The check sees the data before any flash
        // parameters are patched in.
        const image::ImageVerdict check =
            image::check_image_for_chip(images[i].read(), images[i].address, *chip);
        if (check.problem != image::ImageProblem::None)
            refuse(RefusalKind::WrongImage, problem_text(check, images[i], esp), i,
                   [&](Refused& r) { r.check = check; });
    }
}

void write_compressed(ESPLoader& esp, const Bytes& data, uint32_t address, Listener& listener,
                      WriteReport& report) {
    // The whole image is packed before the begin call because that call needs the packed size as
    // well as the unpacked one.
    const Bytes packed = compress(data);
    const int blocks = esp.flash_defl_begin(static_cast<uint32_t>(data.size()),
                                            static_cast<uint32_t>(packed.size()), address);
    const uint32_t block = esp.FLASH_WRITE_SIZE;
    // Progress is scaled from blocks to image bytes: 1000 bytes in 3 blocks are shown as 333, 666
    // and 1000, however much each block really unpacks to.
    for (int seq = 0; seq < blocks; ++seq) {
        const auto s = static_cast<uint32_t>(seq);
        // substr cuts the last chunk to what is left. It is sent short, without the filling that
        // write_plain adds.
        const Bytes chunk = packed.substr(std::size_t(s) * block, block);
        // The block's address as shown: where its compressed bytes would sit.
        listener.progress({Stage::Writing, address + s * block,
                           seq + 1 == blocks ? data.size() : data.size() * (s + 1) / blocks, data.size(),
                           s + 1, static_cast<uint32_t>(blocks)});
        esp.flash_defl_block(chunk, s, BLOCK_TIMEOUT);
        report.wire_bytes += chunk.size();
    }
}

void write_plain(ESPLoader& esp, const Bytes& data, uint32_t address, std::optional<uint32_t> next_image,
                 Listener& listener, WriteReport& report) {
    const auto size = static_cast<uint32_t>(data.size());
    uint32_t blocks = 0;
    if (esp.erase_at_begin_is_inexact()) {
        // Example: 0x3000 bytes at 0x10000 are three sectors, an odd count below the limit of 2 *
        // 16. The plan is a first begin of 0x2000 at 0x11000 and an erase size of 0x1000 for the
        // image's own begin, which by the plan's model covers 0x10000 and 0x11000.
        const RomErasePlan plan = plan_rom_erase(address, size, next_image, board_flash_size(esp));
        // This begin is made only for its erase and gets no blocks. It has to come before the
        // image's own begin, because the blocks sent below belong to that one, and its block count
        // is the one kept.
        if (plan.pre_erase)
            esp.flash_begin(plan.pre_erase->size, plan.pre_erase->address);
        blocks = esp.flash_begin(size, address, false, plan.erase_size);
        // Reported after the begin has returned, so a begin that throws leaves no entry. Example:
        // 0x800 bytes at 0x5000 with no later image and flash beyond 0x6000 give 0x6000 as the
        // lost sector.
        if (plan.lost) {
            report.lost_sectors.push_back(*plan.lost);
            listener.notice(Notice::of(NoticeKind::SectorLost, *plan.lost, address));
        }
    } else {
        blocks = esp.flash_begin(size, address);
    }
    const uint32_t block = esp.FLASH_WRITE_SIZE;
    // The byte count is capped at the image size, as the last block may reach past it: 0x500 bytes
    // in blocks of 0x400 show 0x400 and then 0x500.
    for (uint32_t seq = 0; seq < blocks; ++seq) {
        listener.progress({Stage::Writing, address + seq * block,
                           std::min<uint64_t>(uint64_t(seq + 1) * block, size), size, seq + 1, blocks});
        Bytes chunk = data.substr(std::size_t(seq) * block, block);
        // The loader takes whole blocks: the last is filled as erased flash.
        chunk.resize(block, '\xff');
        esp.flash_block(chunk, seq, BLOCK_TIMEOUT);
        // The filling counts too, so wire_bytes can exceed the image size: those 0x500 bytes add
        // 0x800.
        report.wire_bytes += chunk.size();
    }
}

// Compares the MD5 of the data with that of the same range in flash. A loader that can digest
// computes it on the board; otherwise the range is read back over the link and hashed here. Data
// must be the bytes as sent, after any header patch. Returns only on a match.
void verify_digest(ESPLoader& esp, const Bytes& data, uint32_t address, const std::string& name,
                   Listener& listener) {
    listener.progress({Stage::Verifying, address, data.size(), data.size()});
    const std::string expected = image::to_hex(image::md5(data));
    std::string actual;
    if (esp.can_digest())
        actual = esp.flash_md5sum(address, static_cast<uint32_t>(data.size()));
    else
        actual =
            image::to_hex(image::md5(read_flash(esp, address, static_cast<uint32_t>(data.size()), listener)));
    // to_hex gives lower-case digits, so the loader's text is brought to the same case before the
    // two are compared as strings.
    std::transform(actual.begin(), actual.end(), actual.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (actual != expected)
        throw VerifyFailed("Verification failed at " + hex8(address) + " (" + std::to_string(data.size()) +
                               " bytes" + (name.empty() ? "" : ", " + name) +
                               "): the flash holds other data than was written (flash digest " + actual +
                               ", expected " + expected + ").",
                           address, data.size());
    listener.notice(Notice::of(NoticeKind::ImageVerified, address, 0, data.size()));
}

} // namespace

VerifyFailed::VerifyFailed(const std::string& what, uint32_t address_, uint64_t size_)
    : FatalError(what), address(address_), size(size_) {}

Refused::Refused(RefusalKind kind_, const std::string& what) : FatalError(what), kind(kind_) {}

// Builds the exception and lets the caller set its details, so that it can be thrown in one
// expression. fill must hold a function, as calling an empty std::function throws; refuse wraps
// its optional one for that reason.
Refused Refused::with(RefusalKind kind, const std::string& what, const std::function<void(Refused&)>& fill) {
    Refused refused(kind, what);
    fill(refused);
    return refused;
}

// The size is taken before the data is moved away. Copies of the Image share one constant buffer,
// while each read returns a new copy that write_images can patch without changing the source.
Image Image::of(uint32_t address, std::string name, Bytes data) {
    Image image;
    image.address = address;
    image.size = data.size();
    image.name = std::move(name);
    auto shared = std::make_shared<const Bytes>(std::move(data));
    image.read = [shared] { return *shared; };
    return image;
}

// No value means that the size is unknown, whether the loader has none or asking for it failed
// with FatalError; other exceptions pass through. Callers then fall back to largest_flash or leave
// out the comparison.
std::optional<uint64_t> board_flash_size(ESPLoader& esp) {
    try {
        if (std::optional<uint32_t> size = esp.known_flash_size())
            return *size;
    } catch (const FatalError&) {
        // A flash that does not say its size: images are held to the largest.
    }
    return std::nullopt;
}

// With an empty size table this is 0, and check_plan then refuses each image if the board's size
// is unknown too.
uint64_t largest_flash(const ESPLoader& esp) {
    uint64_t largest = 0;
    for (const FlashSizeCode& size : esp.FLASH_SIZES())
        largest = std::max(largest, flash_size_bytes(size.name));
    return largest;
}

// Throws at the first problem found. Address and size checks run over all images first, then the
// flash parameters, and last the contents, which need every image to be read. An empty list
// returns before anything is asked of the board.
void check_plan(ESPLoader& esp, const std::vector<Image>& images, const WriteOptions& options) {
    if (images.empty())
        return;
    const std::optional<uint64_t> board = board_flash_size(esp);
    const uint64_t flash = board ? *board : largest_flash(esp);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        if (image.size == 0)
            refuse(RefusalKind::Empty, label(image) + " is empty; there is nothing to write.", i);
        if (image.address % SECTOR != 0)
            refuse(RefusalKind::Unaligned,
                   label(image) +
                       " starts inside a 4 KiB sector; the flash is erased by whole sectors, so "
                       "the bytes before it in that sector would be lost. Give an address that is a "
                       "multiple of 0x1000.",
                   i);
        // The sum is made in 64 bits so that it cannot wrap: 0xFFFFF000 plus 0x2000 gives
        // 0x100001000 and is refused, where 32 bits would give 0x1000. An image that ends exactly
        // at the flash end passes.
        const uint64_t end = uint64_t(image.address) + image.size;
        if (end > flash)
            refuse(RefusalKind::PastFlashEnd,
                   label(image) + " ends at " + hex8(end) + ", past the end of the " +
                       (board ? "board's flash" : "largest flash of the " + esp.CHIP_NAME()) + " (" +
                       std::to_string(flash / 1024) + " KiB).",
                   i, [&](Refused& r) {
                       r.address = image.address;
                       r.end = end;
                       r.flash_size = flash;
                   });
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        for (std::size_t j = i + 1; j < images.size(); ++j) {
            // Putting the pair in address order makes one comparison enough. Touching images pass:
            // 0x1000 to 0x3000 and a start at 0x3000 do not overlap. The refusal's index and other
            // remain the caller's positions i and j, whichever image lies lower.
            const bool i_first = images[i].address <= images[j].address;
            const Image& a = i_first ? images[i] : images[j];
            const Image& b = i_first ? images[j] : images[i];
            if (uint64_t(a.address) + a.size > b.address)
                refuse(RefusalKind::Overlap, label(a) + " and " + label(b) + " overlap.", i,
                       [&](Refused& r) { r.other = j; });
        }
    // Called only for its refusals; write_images calls it again for the values.
    resolve_params(esp, options.params, options.force);
    // force skips the content checks here and the comparison with the board's size in
    // resolve_params. Empty, unaligned, overlapping and too long images are refused even so.
    if (!options.force)
        check_images(esp, images);
}

// Everything that can be refused is settled before the chip erase and the first begin. An
// exception later on stops the run and leaves the images already written in flash. An empty list
// with erase_all set erases the chip and writes nothing.
WriteReport write_images(ESPLoader& esp, const std::vector<Image>& images, const WriteOptions& options,
                         Listener& listener) {
    if (images.empty() && !options.erase_all)
        return {};
    check_plan(esp, images, options);
    const ResolvedParams params = resolve_params(esp, options.params, options.force);
    if (params.size_bytes)
        esp.flash_set_parameters(static_cast<uint32_t>(*params.size_bytes));
    if (options.erase_all)
        erase_chip(esp, listener);

    const bool compressed = options.compress && esp.can_compress();
    // Only positions are sorted, so the caller's list stays as it is and ImageStarted can still
    // report each image's place in it. Compressed writes keep the caller's order.
    std::vector<std::size_t> order(images.size());
    std::iota(order.begin(), order.end(), 0);
    // A ROM loader that may erase one sector past an image: in ascending
    // order the next image rewrites it.
    if (!compressed)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return images[a].address < images[b].address; });

    const ClockPtr& clock = esp.context().clock;
    WriteReport report;
    // Taken after the chip erase, so the reported seconds leave that out but include reading,
    // packing and verifying.
    const double start = clock->now();
    const bool verify = options.verify && (esp.can_digest() || esp.can_read());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Image& image = images[order[k]];
        // One image in memory at a time.
        Bytes data = image.read();
        // Only the image that covers the boot offset is changed, and only in this copy of its
        // data. Patching comes before the write and the verification, so both work on the same
        // bytes.
        if (params.codes.any())
            if (const std::optional<std::size_t> at = boot_offset_in(image, esp))
                if (image::patch_flash_params(data, *at, *image::find_chip_format(esp.CHIP_NAME()),
                                              params.codes) == image::PatchOutcome::Patched)
                    listener.notice(Notice::of(NoticeKind::HeaderPatched,
                                               image.address + static_cast<uint32_t>(*at), 0, 0, 0, 0,
                                               params_text(data, *at, esp)));
        listener.notice(Notice::of(NoticeKind::ImageStarted, image.address, static_cast<uint32_t>(order[k]),
                                   data.size(), 0, 0, image.name));
        const double image_start = clock->now();
        if (compressed) {
            write_compressed(esp, data, image.address, listener, report);
        } else {
            // Because of the ascending order, this neighbour is the nearest image above.
            // plan_rom_erase needs its address to tell whether a sector erased past this image
            // will be written again.
            const std::optional<uint32_t> next =
                k + 1 < order.size() ? std::optional<uint32_t>(images[order[k + 1]].address) : std::nullopt;
            write_plain(esp, data, image.address, next, listener, report);
        }
        listener.notice(Notice::of(NoticeKind::ImageWritten, image.address, 0, data.size(), 0,
                                   clock->now() - image_start, image.name));
        if (verify)
            verify_digest(esp, data, image.address, image.name, listener);
    }
    report.seconds = clock->now() - start;
    // A failed verification has thrown before this point, so true means that every image matched.
    // When checking was asked for but the loader can neither digest nor read, the listener gets a
    // notice instead of an error.
    report.verified = verify && !images.empty();
    if (options.verify && !verify && !images.empty())
        listener.notice(Notice::of(NoticeKind::NotVerified, 0, 0, 0, 0, 0, esp.CHIP_NAME()));
    return report;
}

// Stops at the first image that differs or does not fit. The range is tested here because this
// path does not go through check_plan.
void verify_images(ESPLoader& esp, const std::vector<Image>& images, Listener& listener) {
    for (const Image& image : images) {
        const uint64_t flash = board_flash_size(esp).value_or(largest_flash(esp));
        if (image.address + image.size > flash)
            throw FatalError("Verification failed: " + label(image) + " ends past the end of the flash (" +
                             std::to_string(flash / 1024) + " KiB).");
        verify_digest(esp, image.read(), image.address, image.name, listener);
    }
}

} // namespace romlink::flasher
