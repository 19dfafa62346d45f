#include "romlink/image/ForChip.h"

#include "romlink/image/ByteReader.h"
#include "romlink/image/Image.h"

namespace romlink::image {
namespace {

// Byte 8 of an ESP32-family header as vendor builds write it: no WP pin. In
// an ESP8266 version-1 image that byte is the low byte of a segment's load
// address, which is a multiple of 4.
constexpr uint8_t NO_WP_PIN = 0xEE;

std::string esp8266_name() {
    for (const ChipFormat& chip : chip_formats())
        if (chip.family == Family::Esp8266)
            return chip.name;
    return "ESP8266";
}

// Reads the image at pos as the given family: what is wrong with it, if
// anything.
ImageProblem integrity(const Bytes& data, std::size_t pos, Family family) {
    try {
        const ReadImage read = read_image(data, family, pos);
        if (!read.check.checksum_ok() || !read.check.crc_ok())
            return ImageProblem::BadChecksum;
        if (!read.check.digest_ok())
            return ImageProblem::BadDigest;
        return ImageProblem::None;
    } catch (const ImageError&) {
        return ImageProblem::Truncated;
    }
}

ImageVerdict verdict(ImageProblem problem, uint32_t at, std::string built_for = {},
                     std::optional<uint16_t> chip_id = std::nullopt) {
    ImageVerdict v;
    v.problem = problem;
    v.at = at;
    v.built_for = std::move(built_for);
    v.image_chip_id = chip_id;
    return v;
}

// The ESP32-family header's chip ID and whether byte 8 says "no WP pin";
// nothing when the data ends before the extended header does.
struct Esp32Header {
    uint16_t chip_id = 0;
    bool no_wp_pin = false;
};
std::optional<Esp32Header> esp32_header(const Bytes& data, std::size_t pos) {
    if (data.size() - pos < ESP32_HEADER_SIZE)
        return std::nullopt;
    return Esp32Header{static_cast<uint16_t>(get_u16(data, pos + 12)), get_u8(data, pos + 8) == NO_WP_PIN};
}

// The image (or not) that starts at data[pos], at flash address `at`.
ImageVerdict check_at(const Bytes& data, std::size_t pos, uint32_t at, const ChipFormat& chip) {
    const bool boot = at == chip.bootloader_offset;
    const uint8_t magic = static_cast<uint8_t>(get_u8(data, pos));
    const bool version2 = magic == ESP8266_V2_MAGIC && data.size() - pos >= 2 &&
                          static_cast<uint8_t>(get_u8(data, pos + 1)) == ESP8266_V2_MAGIC2;
    if (magic != IMAGE_MAGIC && !version2)
        return verdict(boot ? ImageProblem::NoBootImage : ImageProblem::None, at);

    if (chip.family == Family::Esp8266) {
        if (version2) {
            // The ROM starts a version-1 image only; a version-2 image is
            // started by the SDK's second-stage boot, from 0x1000 on.
            if (boot)
                return verdict(ImageProblem::NoBootImage, at);
            return verdict(integrity(data, pos, Family::Esp8266), at);
        }
        const std::optional<Esp32Header> header = esp32_header(data, pos);
        if (header && header->no_wp_pin)
            if (const std::optional<std::string> name = facts::image_chip_name(header->chip_id))
                return verdict(ImageProblem::NotForThisFamily, at, *name, header->chip_id);
        const ImageProblem problem = integrity(data, pos, Family::Esp8266);
        // Unreadable as an ESP8266 image but with an ESP32-family header: an
        // image for a chip of that family unknown here.
        if (problem != ImageProblem::None && header && header->no_wp_pin)
            return verdict(ImageProblem::NotForThisFamily, at, "", header->chip_id);
        return verdict(problem, at);
    }

    if (version2)
        return verdict(ImageProblem::NotForThisFamily, at, esp8266_name());
    const std::optional<Esp32Header> header = esp32_header(data, pos);
    if (!header)
        return verdict(ImageProblem::Truncated, at);
    if (header->chip_id == chip.image_chip_id)
        return verdict(integrity(data, pos, Family::Esp32), at);
    // Bytes 8-23 of an ESP8266 version-1 image are segment records, so its
    // "chip ID" is anything: a sound ESP8266 image is told by reading it.
    if (!header->no_wp_pin && integrity(data, pos, Family::Esp8266) == ImageProblem::None)
        return verdict(ImageProblem::NotForThisFamily, at, esp8266_name());
    return verdict(ImageProblem::OtherChip, at, facts::image_chip_name(header->chip_id).value_or(""),
                   header->chip_id);
}

} // namespace

const char* problem_key(ImageProblem problem) {
    switch (problem) {
    case ImageProblem::None:
        return "none";
    case ImageProblem::OtherChip:
        return "other_chip";
    case ImageProblem::NotForThisFamily:
        return "not_for_this_family";
    case ImageProblem::BadChecksum:
        return "bad_checksum";
    case ImageProblem::BadDigest:
        return "bad_digest";
    case ImageProblem::Truncated:
        return "truncated";
    case ImageProblem::NoBootImage:
        return "no_boot_image";
    }
    return "unknown";
}

ImageVerdict check_image_for_chip(const Bytes& data, uint32_t address, const ChipFormat& chip) {
    if (data.empty())
        return {};
    ImageVerdict first = check_at(data, 0, address, chip);
    if (!first.ok())
        return first;
    // The boot image inside data that starts below the boot offset.
    const uint32_t boot = chip.bootloader_offset;
    if (boot > address && boot - address < data.size())
        return check_at(data, boot - address, boot, chip);
    return first;
}

} // namespace romlink::image
