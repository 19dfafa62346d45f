#pragma once
// Firmware images as the chips' loaders read them: the ESP8266 version-1
// image (magic 0xE9, 8-byte header), the ESP8266 version-2 image (magic
// 0xEA 0x04: flash code blob, inner version-1 image, CRC word) and the
// ESP32-family image (magic 0xE9 with the 16-byte extended header, XOR
// checksum and optional appended SHA-256). All fields are little-endian.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "romlink/image/ChipFormats.h"
#include "romlink/image/ImageError.h"
#include "romlink/image/Unconfirmed.h"

namespace romlink::image {

constexpr uint8_t IMAGE_MAGIC = 0xE9;
constexpr uint8_t ESP8266_V2_MAGIC = 0xEA;
constexpr uint8_t ESP8266_V2_MAGIC2 = 0x04;
constexpr std::size_t MAX_SEGMENTS = 16;
constexpr std::size_t ESP8266_HEADER_SIZE = 8;
constexpr std::size_t ESP32_HEADER_SIZE = 24;
constexpr std::size_t DIGEST_SIZE = 32;

enum class ImageKind { Esp8266V1, Esp8266V2, Esp32 };
std::string kind_name(ImageKind kind);

struct Segment {
    uint32_t addr = 0;
    Bytes data;
    // Where the segment's data starts in the file (set by the reader).
    std::size_t file_offset = 0;
};

// Bytes 8-23 of an ESP32-family header.
struct Esp32Extension {
    uint8_t wp_pin = 0xEE; // 0xEE: write protect pin not used
    uint8_t spi_pin_drv[3] = {0, 0, 0};
    uint16_t chip_id = 0;
    uint8_t min_chip_rev = 0;
    uint16_t min_chip_rev_full = 0;
    uint16_t max_chip_rev_full = 0xFFFF;
    uint8_t reserved[4] = {0, 0, 0, 0};
    bool hash_appended = false;
};

struct Image {
    ImageKind kind = ImageKind::Esp8266V1;
    uint8_t flash_mode = 0;
    // High nibble: size code; low nibble: frequency code.
    uint8_t flash_size_freq = 0;
    uint32_t entry = 0;
    std::vector<Segment> segments;
    Esp32Extension ext; // ESP32 family only
    // Version 2 only: the outer header's bytes 2 and 3 and the flash code
    // that precedes the inner image.
    uint8_t v2_byte2 = unconfirmed::ESP8266_V2_BYTE2;
    uint8_t v2_byte3 = unconfirmed::ESP8266_V2_BYTE3;
    Bytes irom;

    uint8_t size_code() const { return flash_size_freq >> 4; }
    uint8_t freq_code() const { return flash_size_freq & 0x0F; }
};

// What a reader found besides the image: the stored and the computed
// checksums, so a caller can say whether they are right.
struct ImageCheck {
    uint8_t stored_checksum = 0;
    uint8_t computed_checksum = 0;
    std::size_t checksum_offset = 0;
    std::optional<Bytes> stored_digest; // ESP32 family with hash_appended
    Bytes computed_digest;
    std::size_t digest_offset = 0;
    std::optional<uint32_t> stored_crc; // version 2 only
    uint32_t computed_crc = 0;
    // Bytes of the file the image takes (a merged file may go on).
    std::size_t length = 0;

    bool checksum_ok() const { return stored_checksum == computed_checksum; }
    bool digest_ok() const { return !stored_digest || *stored_digest == computed_digest; }
    bool crc_ok() const { return !stored_crc || *stored_crc == computed_crc; }
    bool ok() const { return checksum_ok() && digest_ok() && crc_ok(); }
};

struct ReadImage {
    Image image;
    ImageCheck check;
};

// Which family a 0xE9 image belongs to when the caller does not know: an
// ESP32-family header has 0xEE (no WP pin) at byte 8 and a known chip ID at
// bytes 12-13; anything else is taken as an ESP8266 image.
Family guess_family(const Bytes& file, std::size_t at = 0);

// Reads the image starting at file offset `at`. Throws ImageError for a
// wrong magic, a truncated file, more than 16 segments or a segment running
// past the end; a wrong checksum or digest is reported in the check, not
// thrown.
ReadImage read_image(const Bytes& file, std::optional<Family> family = std::nullopt, std::size_t at = 0);

// The bytes of an image: segment lengths padded to 4 with zeros, the zero
// fill and the checksum byte, the digest when ext.hash_appended is set (ESP32
// family), the CRC word (version 2). Throws ImageError for more than 16
// segments.
Bytes write_image(const Image& image);

} // namespace romlink::image
