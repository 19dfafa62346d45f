#pragma once
// A well-formed firmware image for tests that write the boot image's place:
// the flash road refuses data there that the chip could not start. The
// content is a pattern, so two seeds give two images; the size is the
// image's, near the size asked for.
#include <QByteArray>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "romlink/image/ChipFormats.h"
#include "romlink/image/Image.h"

namespace testsupport {

// The chip's format by link name or key; throws for a chip the formats do
// not know, so a fixture's typo is not taken for an ESP8266.
inline const romlink::image::ChipFormat& bootChipFormat(const std::string& chip) {
    const romlink::image::ChipFormat* format = romlink::image::find_chip_format(chip);
    if (!format)
        throw std::invalid_argument("no chip format for " + chip);
    return *format;
}

// Bytes of a boot image besides its one segment's data, at most: the
// header, the segment header, checksum padding (and the ESP32 extension).
inline int bootImageOverhead(const std::string& chip) {
    return bootChipFormat(chip).family == romlink::image::Family::Esp32 ? 24 + 8 + 16 : 8 + 8 + 16;
}

// A well-formed image for the chip whose one segment holds `body` (padded
// to a word), so the test chooses what the image is made of: bytes that
// hardly compress, or code-like ones that do.
inline QByteArray bootImageHolding(const std::string& chip, const QByteArray& body) {
    const romlink::image::ChipFormat& format = bootChipFormat(chip);
    romlink::image::Image image;
    const bool esp32 = format.family == romlink::image::Family::Esp32;
    image.kind = esp32 ? romlink::image::ImageKind::Esp32 : romlink::image::ImageKind::Esp8266V1;
    if (esp32)
        image.ext.chip_id = format.image_chip_id;
    image.flash_size_freq = esp32 ? 0x20 : 0x40; // 4MB, 40m
    const uint32_t ram = esp32 ? 0x3FC80000 : 0x3FFE8000;
    image.entry = esp32 ? 0x40380000 : 0x40100000;
    image.segments = {{ram, std::string(body.constData(), static_cast<std::size_t>(body.size())), 0}};
    const romlink::Bytes bytes = romlink::image::write_image(image);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

// chip: a link name or key ("ESP8266", "esp32c3"); size: at least 64.
inline QByteArray bootImage(const std::string& chip, int size, int seed) {
    QByteArray body(std::max(16, (size - bootImageOverhead(chip)) / 4 * 4), '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * seed + (i >> 7) * 31 + seed) & 0xFF);
    return bootImageHolding(chip, body);
}

// A plain firmware file for the chip, written from flash address 0, made of
// `fill`: its bytes below the chip's boot image offset (the 0x1000 of the
// ESP32 and ESP32-S2) as they are, there a boot image holding the rest, as
// in a merged file. Its size is near fill's. fill must reach past the
// offset by more than an image's overhead, and should not start with an
// image magic below it.
inline QByteArray firmwareFromZero(const std::string& chip, const QByteArray& fill) {
    const int offset = static_cast<int>(bootChipFormat(chip).bootloader_offset);
    const int body = (fill.size() - offset - bootImageOverhead(chip)) / 4 * 4;
    if (body < 16)
        throw std::invalid_argument("too little data for a boot image of " + chip);
    return fill.left(offset) + bootImageHolding(chip, fill.mid(offset, body));
}

// A firmware file written at 0x0 whose boot image of about `size` bytes sits
// at the chip's boot offset (erased bytes before it, as a merged file has).
inline QByteArray firmwareAtZero(const std::string& chip, int size, int seed) {
    const romlink::image::ChipFormat* format = romlink::image::find_chip_format(chip);
    const int offset = format ? static_cast<int>(format->bootloader_offset) : 0;
    return QByteArray(offset, '\xff') + bootImage(chip, size - offset, seed);
}

} // namespace testsupport
