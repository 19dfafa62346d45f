#pragma once
// A well-formed firmware image for tests that write the boot image's place:
// the flash road refuses data there that the chip could not start. The
// content is a pattern, so two seeds give two images; the size is the
// image's, near the size asked for.
#include <QByteArray>
#include <string>

#include "romlink/image/ChipFormats.h"
#include "romlink/image/Image.h"

namespace testsupport {

// chip: a link name or key ("ESP8266", "esp32c3"); size: at least 64.
inline QByteArray bootImage(const std::string& chip, int size, int seed) {
    const romlink::image::ChipFormat* format = romlink::image::find_chip_format(chip);
    romlink::image::Image image;
    const bool esp32 = format && format->family == romlink::image::Family::Esp32;
    image.kind = esp32 ? romlink::image::ImageKind::Esp32 : romlink::image::ImageKind::Esp8266V1;
    if (esp32)
        image.ext.chip_id = format->image_chip_id;
    image.flash_size_freq = esp32 ? 0x20 : 0x40; // 4MB, 40m
    // Header, segment header, checksum padding (and the ESP32 extension).
    const int overhead = esp32 ? 24 + 8 + 16 : 8 + 8 + 16;
    std::string body(static_cast<std::size_t>(std::max(16, (size - overhead) / 4 * 4)), '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * static_cast<std::size_t>(seed) + (i >> 7) * 31 + seed) & 0xFF);
    const uint32_t ram = esp32 ? 0x3FC80000 : 0x3FFE8000;
    image.entry = esp32 ? 0x40380000 : 0x40100000;
    image.segments = {{ram, body, 0}};
    const romlink::Bytes bytes = romlink::image::write_image(image);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

// A firmware file written at 0x0 whose boot image sits at the chip's boot
// offset (erased bytes before it, as a merged file has them).
inline QByteArray firmwareAtZero(const std::string& chip, int size, int seed) {
    const romlink::image::ChipFormat* format = romlink::image::find_chip_format(chip);
    const int offset = format ? static_cast<int>(format->bootloader_offset) : 0;
    return QByteArray(offset, '\xff') + bootImage(chip, size - offset, seed);
}

} // namespace testsupport
