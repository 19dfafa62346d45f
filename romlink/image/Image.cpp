/*
 * Reads firmware images into an Image plus an ImageCheck, and writes an Image back to bytes, for
 * the ESP8266 version-1, ESP8266 version-2 and ESP32-family layouts. Reading goes through header,
 * segments and checksum to the CRC or digest, with one position handed from step to step. A broken
 * layout throws ImageError, while a wrong checksum, CRC or digest is only recorded, stored value
 * next to computed value, for the caller to judge. Writing computes these values afresh, and a
 * version-2 image wraps a complete version-1 image behind its flash code.
 */
#include "romlink/image/Image.h"

#include "romlink/image/ByteReader.h"
#include "romlink/image/Checksums.h"

namespace romlink::image {
namespace {

// Segment records (address, length, data) from `pos`, `count` of them.
std::vector<Segment> read_segments(const Bytes& file, std::size_t& pos, std::size_t count) {
    // Checked before any record is read, as the count comes from a header byte and can be as high
    // as 255.
    if (count > MAX_SEGMENTS)
        throw ImageError("The image claims " + std::to_string(count) + " segments; at most " +
                         std::to_string(MAX_SEGMENTS) + " are possible, so this is no valid image.");
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < count; ++i) {
        require(file, pos, 8, "Header of segment " + std::to_string(i));
        Segment s;
        s.addr = get_u32(file, pos);
        const uint32_t length = get_u32(file, pos + 4);
        // The 8 header bytes are known to be there, so the subtraction cannot wrap. Comparing with
        // what is left also avoids adding a length as large as 0xFFFFFFFF to pos.
        if (length > file.size() - pos - 8)
            throw ImageError("Segment " + std::to_string(i) + " (load address " + hex32(s.addr) +
                             ") claims " + std::to_string(length) + " bytes, but only " +
                             std::to_string(file.size() - pos - 8) + " bytes follow in the file.");
        // Counted from the start of file, not of the image, which differs when the image begins at
        // a non-zero position.
        s.file_offset = pos + 8;
        s.data = file.substr(pos + 8, length);
        pos += 8 + length;
        segments.push_back(std::move(s));
    }
    return segments;
}

// The zero fill after the segments and the checksum byte at (offset mod 16)
// = 15, both relative to the image start `base`.
void read_checksum(const Bytes& file, std::size_t base, std::size_t& pos,
                   const std::vector<Segment>& segments, ImageCheck& check) {
    // Or-ing with 15 gives the last byte of the current 16-byte row: position 0x4C gives 0x4F, and
    // 0x50 gives 0x5F after 15 fill bytes. The fill bytes themselves are not compared with zero.
    const std::size_t rel = pos - base;
    const std::size_t checksum_rel = rel | 15;
    require(file, base + checksum_rel, 1, "Checksum byte");
    check.checksum_offset = base + checksum_rel;
    check.stored_checksum = static_cast<uint8_t>(file[check.checksum_offset]);
    // Chained from segment to segment over their data alone; record headers and fill do not count.
    uint8_t computed = IMAGE_CHECKSUM_SEED;
    for (const Segment& s : segments)
        computed = xor_checksum(s.data, computed);
    check.computed_checksum = computed;
    pos = check.checksum_offset + 1;
}

// Rounds the length up to a multiple of 4: 5 bytes become 8, 8 stay 8, and empty data stays empty.
Bytes pad4(const Bytes& data) {
    Bytes out = data;
    out.resize((out.size() + 3) & ~std::size_t(3), '\0');
    return out;
}

// Segments with padded lengths, the zero fill and the checksum byte,
// appended to out; positions are relative to base.
void write_body(Bytes& out, std::size_t base, const std::vector<Segment>& segments) {
    // The callers have already written the count as a single byte, so this limit also keeps an
    // image with a cut-off count from being returned.
    if (segments.size() > MAX_SEGMENTS)
        throw ImageError("An image holds at most " + std::to_string(MAX_SEGMENTS) +
                         " segments, this one would have " + std::to_string(segments.size()) + ".");
    uint8_t checksum = IMAGE_CHECKSUM_SEED;
    for (const Segment& s : segments) {
        // The record states the padded length and the checksum runs over the padded data, so a
        // reader finds the next record directly after it.
        const Bytes data = pad4(s.data);
        put_u32(out, s.addr);
        put_u32(out, static_cast<uint32_t>(data.size()));
        out += data;
        checksum = xor_checksum(data, checksum);
    }
    const std::size_t rel = out.size() - base;
    out.append((rel | 15) - rel, '\0');
    out.push_back(static_cast<char>(checksum));
}

void write_v1(Bytes& out, const Image& image) {
    // For a version-2 image, out already holds the outer header and the flash code, so positions
    // must count from here.
    const std::size_t base = out.size();
    out.push_back(static_cast<char>(IMAGE_MAGIC));
    out.push_back(static_cast<char>(image.segments.size()));
    out.push_back(static_cast<char>(image.flash_mode));
    out.push_back(static_cast<char>(image.flash_size_freq));
    put_u32(out, image.entry);
    write_body(out, base, image.segments);
}

} // namespace

std::string kind_name(ImageKind kind) {
    switch (kind) {
    case ImageKind::Esp8266V1:
        return "ESP8266 image, version 1";
    case ImageKind::Esp8266V2:
        return "ESP8266 image, version 2";
    case ImageKind::Esp32:
        return "ESP32-family image";
    }
    return "image";
}

// Recognises an ESP32-family header by 0xEE at byte 8 and a known chip ID at byte 12. Anything
// else counts as ESP8266, including a file too short for that header, so an ESP32-family image
// with another value in byte 8 needs its family passed to read_image().
Family guess_family(const Bytes& file, std::size_t at) {
    if (at > file.size() || file.size() - at < ESP32_HEADER_SIZE || get_u8(file, at + 8) != 0xEE)
        return Family::Esp8266;
    const uint16_t chip_id = static_cast<uint16_t>(get_u16(file, at + 12));
    for (const ChipFormat& chip : chip_formats())
        if (chip.family == Family::Esp32 && chip.image_chip_id == chip_id)
            return Family::Esp32;
    return Family::Esp8266;
}

// Without a family, guess_family() decides from the header. The image may lie inside a larger
// file: check.length gives the bytes it takes up from at, trailing CRC or digest included, and
// data after that is ignored.
ReadImage read_image(const Bytes& file, std::optional<Family> family, std::size_t at) {
    require(file, at, 1, "Image header");
    ReadImage result;
    Image& image = result.image;
    ImageCheck& check = result.check;
    const uint8_t magic = static_cast<uint8_t>(file[at]);

    if (magic == ESP8266_V2_MAGIC) {
        if (family == Family::Esp32)
            throw ImageError("This is an ESP8266 version-2 image, not an image for an ESP32-family chip.");
        require(file, at, 16, "Version-2 image header");
        if (get_u8(file, at + 1) != ESP8266_V2_MAGIC2)
            throw ImageError("Not a firmware image: the first bytes are EA " +
                             to_hex(file.substr(at + 1, 1)) + ", a version-2 image starts with EA 04.");
        image.kind = ImageKind::Esp8266V2;
        image.v2_byte2 = static_cast<uint8_t>(get_u8(file, at + 2));
        image.v2_byte3 = static_cast<uint8_t>(get_u8(file, at + 3));
        // This length alone decides where the inner image starts, which is why the first byte
        // found there is tested for E9.
        const uint32_t irom_length = get_u32(file, at + 12);
        require(file, at + 16, irom_length, "Flash code of the version-2 image");
        image.irom = file.substr(at + 16, irom_length);
        const std::size_t inner = at + 16 + irom_length;
        require(file, inner, ESP8266_HEADER_SIZE, "Inner image header");
        if (get_u8(file, inner) != IMAGE_MAGIC)
            throw ImageError(
                "The version-2 image's inner image at offset " + hex32(uint32_t(inner)) +
                " does not start with E9: the flash code length is wrong or the file is damaged.");
        // Mode, size, frequency and entry are taken from the inner header; the outer header's
        // entry word is not read.
        image.flash_mode = static_cast<uint8_t>(get_u8(file, inner + 2));
        image.flash_size_freq = static_cast<uint8_t>(get_u8(file, inner + 3));
        image.entry = get_u32(file, inner + 4);
        std::size_t pos = inner + ESP8266_HEADER_SIZE;
        image.segments = read_segments(file, pos, get_u8(file, inner + 1));
        // The version-2 checksum position counts from the file start; the
        // blob keeps it equal to the inner image's position when padded.
        read_checksum(file, at, pos, image.segments, check);
        require(file, pos, 4, "CRC word of the version-2 image");
        check.stored_crc = get_u32(file, pos);
        // Covers the outer header through the checksum byte, but not the CRC word itself.
        check.computed_crc = esp8266_crc32(file.substr(at, pos - at));
        check.length = pos + 4 - at;
        return result;
    }
    if (magic != IMAGE_MAGIC) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", magic);
        throw ImageError(std::string("Not a firmware image: it starts with ") + text +
                         ", an image starts with E9 (or EA 04 for an ESP8266 version-2 image).");
    }

    const Family fam = family ? *family : guess_family(file, at);
    const std::size_t header_size = fam == Family::Esp32 ? ESP32_HEADER_SIZE : ESP8266_HEADER_SIZE;
    require(file, at, header_size, "Image header");
    image.kind = fam == Family::Esp32 ? ImageKind::Esp32 : ImageKind::Esp8266V1;
    image.flash_mode = static_cast<uint8_t>(get_u8(file, at + 2));
    image.flash_size_freq = static_cast<uint8_t>(get_u8(file, at + 3));
    image.entry = get_u32(file, at + 4);
    if (fam == Family::Esp32) {
        Esp32Extension& e = image.ext;
        e.wp_pin = static_cast<uint8_t>(get_u8(file, at + 8));
        for (int i = 0; i < 3; ++i)
            e.spi_pin_drv[i] = static_cast<uint8_t>(get_u8(file, at + 9 + i));
        e.chip_id = static_cast<uint16_t>(get_u16(file, at + 12));
        e.min_chip_rev = static_cast<uint8_t>(get_u8(file, at + 14));
        e.min_chip_rev_full = static_cast<uint16_t>(get_u16(file, at + 15));
        e.max_chip_rev_full = static_cast<uint16_t>(get_u16(file, at + 17));
        for (int i = 0; i < 4; ++i)
            e.reserved[i] = static_cast<uint8_t>(get_u8(file, at + 19 + i));
        // Only the value 1 counts as set; with any other value no digest is looked for.
        e.hash_appended = get_u8(file, at + 23) == 1;
    }
    std::size_t pos = at + header_size;
    image.segments = read_segments(file, pos, get_u8(file, at + 1));
    read_checksum(file, at, pos, image.segments, check);
    if (image.ext.hash_appended && fam == Family::Esp32) {
        require(file, pos, DIGEST_SIZE, "SHA-256 digest after the checksum");
        check.digest_offset = pos;
        check.stored_digest = file.substr(pos, DIGEST_SIZE);
        // Hashes from the image's first byte through the checksum byte, the same range
        // write_image() hashes.
        check.computed_digest = sha256(file.substr(at, pos - at));
        pos += DIGEST_SIZE;
    }
    check.length = pos - at;
    return result;
}

// Segment count, lengths, checksum, CRC and digest are all derived from the contents, so an Image
// can be edited and written again without updating them. Segments are padded in the output only,
// so a length read back may be up to 3 bytes larger than the one passed in.
Bytes write_image(const Image& image) {
    Bytes out;
    switch (image.kind) {
    case ImageKind::Esp8266V1:
        write_v1(out, image);
        return out;
    case ImageKind::Esp8266V2: {
        out.push_back(static_cast<char>(ESP8266_V2_MAGIC));
        out.push_back(static_cast<char>(ESP8266_V2_MAGIC2));
        out.push_back(static_cast<char>(image.v2_byte2));
        out.push_back(static_cast<char>(image.v2_byte3));
        put_u32(out, image.entry);
        // The blob is padded to 16 bytes so the inner image's checksum
        // position is the same counted from either start.
        Bytes irom = image.irom;
        constexpr std::size_t align = unconfirmed::ESP8266_V2_IROM_ALIGN;
        // With an alignment of 16, 0x1234 bytes grow to 0x1240. The outer header takes 16 bytes as
        // well, so the inner image starts on a multiple of 16.
        irom.resize((irom.size() + align - 1) / align * align, '\0');
        put_u32(out, 0);
        put_u32(out, static_cast<uint32_t>(irom.size()));
        out += irom;
        write_v1(out, image);
        // The CRC is computed before put_u32() appends it, so it covers everything written so far
        // and not itself.
        put_u32(out, esp8266_crc32(out));
        return out;
    }
    case ImageKind::Esp32: {
        const Esp32Extension& e = image.ext;
        out.push_back(static_cast<char>(IMAGE_MAGIC));
        out.push_back(static_cast<char>(image.segments.size()));
        out.push_back(static_cast<char>(image.flash_mode));
        out.push_back(static_cast<char>(image.flash_size_freq));
        put_u32(out, image.entry);
        out.push_back(static_cast<char>(e.wp_pin));
        for (uint8_t b : e.spi_pin_drv)
            out.push_back(static_cast<char>(b));
        put_u16(out, e.chip_id);
        out.push_back(static_cast<char>(e.min_chip_rev));
        put_u16(out, e.min_chip_rev_full);
        put_u16(out, e.max_chip_rev_full);
        for (uint8_t b : e.reserved)
            out.push_back(static_cast<char>(b));
        out.push_back(static_cast<char>(e.hash_appended ? 1 : 0));
        write_body(out, 0, image.segments);
        // The digest must come last, as it covers the header, the segments and the checksum byte;
        // hash_appended is already part of the hashed header.
        if (e.hash_appended)
            out += sha256(out);
        return out;
    }
    }
    return out;
}

} // namespace romlink::image
