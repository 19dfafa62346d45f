#pragma once
// Whether data about to be written at a flash address suits the chip it is
// written to: the check a flasher makes for every piece of data before it
// writes anything. The answer is typed, so each front end words it itself.
#include <cstdint>
#include <optional>
#include <string>

#include "romlink/image/ChipFormats.h"
#include "romlink/image/ImageError.h"

namespace romlink::image {

enum class ImageProblem {
    None,
    // An ESP32-family image whose chip ID names another chip of the family.
    OtherChip,
    // An ESP32-family image on an ESP8266, or an ESP8266 image (version 1 or
    // 2) on an ESP32-family chip.
    NotForThisFamily,
    // The image's XOR checksum (or a version-2 image's CRC word) does not
    // match its data: the file is damaged.
    BadChecksum,
    // The SHA-256 appended to an ESP32-family image does not match it.
    BadDigest,
    // The image cannot be read to its end in the data: its header, segments,
    // checksum or digest run past it (or a damaged header says they do).
    Truncated,
    // Data written over the chip's boot image offset that does not start a
    // boot image there (no image magic, or an ESP8266 version-2 image, which
    // the ROM does not start).
    NoBootImage,
};

// For logs and machine-readable output: "none", "other_chip", ...
const char* problem_key(ImageProblem problem);

struct ImageVerdict {
    ImageProblem problem = ImageProblem::None;
    // Flash address of the image found to be wrong (or of the boot offset,
    // for NoBootImage).
    uint32_t at = 0;
    // The link name of the chip the image says it is for ("ESP32-C3",
    // "ESP8266"), when known: filled for OtherChip and NotForThisFamily.
    std::string built_for;
    // The chip ID of the image's ESP32-family header, where it has one (so
    // an image for a chip unknown here can still be named by its number).
    std::optional<uint16_t> image_chip_id;

    bool ok() const { return problem == ImageProblem::None; }
};

// data: the bytes to be written at flash address `address`; chip: the
// detected chip's format. Looks at each image start the data holds: its
// offset 0, and the chip's boot image offset when the data covers it (a
// merged file written at 0x0 whose boot image is at 0x1000). Data that does
// not start with an image magic (a file system, a partition table, erased
// bytes) passes, unless it lies over the boot offset. The first problem in
// address order is returned; nothing is thrown.
ImageVerdict check_image_for_chip(const Bytes& data, uint32_t address, const ChipFormat& chip);

} // namespace romlink::image
