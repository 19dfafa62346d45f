#include "romlink/image/Patch.h"

#include "romlink/image/ByteReader.h"
#include "romlink/image/Checksums.h"
#include "romlink/image/Image.h"
#include "romlink/image/Unconfirmed.h"

namespace romlink::image {
using unconfirmed::SIGNATURE_ALIGN;
using unconfirmed::SIGNATURE_BLOCK_MAGIC;

PatchOutcome patch_flash_params(Bytes& data, std::size_t at, const ChipFormat& chip,
                                const FlashParams& params) {
    if (!params.any() || at >= data.size() || static_cast<uint8_t>(data[at]) != IMAGE_MAGIC)
        return PatchOutcome::NotAnImage;
    require(data, at, 4, "Boot image header");

    const uint8_t old_mode = static_cast<uint8_t>(data[at + 2]);
    const uint8_t old_size_freq = static_cast<uint8_t>(data[at + 3]);
    const uint8_t mode = params.mode.value_or(old_mode);
    const uint8_t size = params.size_code.value_or(old_size_freq >> 4);
    const uint8_t freq = params.freq_code.value_or(old_size_freq & 0x0F);
    const uint8_t size_freq = static_cast<uint8_t>((size << 4) | (freq & 0x0F));
    if (mode == old_mode && size_freq == old_size_freq)
        return PatchOutcome::Unchanged;

    std::optional<std::size_t> digest_offset;
    if (chip.family == Family::Esp32) {
        ReadImage found;
        try {
            found = read_image(data, Family::Esp32, at);
        } catch (const ImageError& e) {
            throw ImageError(std::string("Cannot change the flash settings of the boot image: ") + e.what());
        }
        const std::size_t end = at + found.check.length;
        const std::size_t signature_at =
            at + ((found.check.length + SIGNATURE_ALIGN - 1) / SIGNATURE_ALIGN) * SIGNATURE_ALIGN;
        if (signature_at < data.size() && static_cast<uint8_t>(data[signature_at]) == SIGNATURE_BLOCK_MAGIC &&
            signature_at >= end)
            throw ImageError(
                "The boot image is signed; changing its flash settings would break the signature. "
                "Write it with --flash-mode keep --flash-size keep --flash-freq keep.");
        if (found.check.stored_digest)
            digest_offset = found.check.digest_offset;
    }

    data[at + 2] = static_cast<char>(mode);
    data[at + 3] = static_cast<char>(size_freq);
    // The XOR checksum covers segment data only, so it stays right; the
    // digest covers the header and must follow it.
    if (digest_offset)
        data.replace(*digest_offset, DIGEST_SIZE, sha256(data.substr(at, *digest_offset - at)));
    return PatchOutcome::Patched;
}

} // namespace romlink::image
