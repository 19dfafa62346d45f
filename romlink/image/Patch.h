#pragma once
// Setting flash mode, size and frequency in the header of the boot image, the
// way a flasher does before it writes: the chip's ROM sets up its flash from
// that header.
#include <cstdint>
#include <optional>
#include <string>

#include "romlink/image/ChipFormats.h"
#include "romlink/image/ImageError.h"

namespace romlink::image {

// Each value unset keeps what the header has.
struct FlashParams {
    std::optional<uint8_t> mode;
    std::optional<uint8_t> size_code;
    std::optional<uint8_t> freq_code;
    bool any() const { return mode || size_code || freq_code; }
};

enum class PatchOutcome {
    NotAnImage, // nothing at that offset starts with 0xE9: left alone
    Unchanged,  // the header already says so
    Patched,    // header changed (and the digest recomputed, if any)
};

// Patches the image that starts at data[at]. An ESP32-family image with an
// appended digest gets the digest recomputed over the patched bytes; an
// image whose digest cannot be found (truncated) or that is signed is
// refused with ImageError, since a patched header would no longer match.
PatchOutcome patch_flash_params(Bytes& data, std::size_t at, const ChipFormat& chip,
                                const FlashParams& params);

} // namespace romlink::image
