// Any bytes as an image file: reading (as either family, and at an offset
// inside the file) and patching the flash settings must either succeed or
// throw ImageError, never crash or read out of bounds. The check of data for
// the chip it is written to throws nothing at all.
#include <cstddef>
#include <cstdint>

#include "romlink/image/ForChip.h"
#include "romlink/image/Image.h"
#include "romlink/image/Patch.h"

using namespace romlink::image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes file(reinterpret_cast<const char*>(data), size);
    for (std::optional<Family> family :
         {std::optional<Family>(), std::optional(Family::Esp8266), std::optional(Family::Esp32)}) {
        try {
            const ReadImage read = read_image(file, family);
            (void)write_image(read.image);
        } catch (const ImageError&) {
        }
    }
    try {
        (void)read_image(file, std::nullopt, size > 0 ? data[0] % 32 : 0);
    } catch (const ImageError&) {
    }
    FlashParams params;
    params.mode = 3;
    params.size_code = 1;
    for (const ChipFormat& chip : chip_formats()) {
        // At 0, and where the chip's boot image offset falls inside the data.
        (void)check_image_for_chip(file, 0, chip);
        (void)check_image_for_chip(file, size > 1 ? 0x1000 - uint32_t(data[1]) * 16 : 0x1000, chip);
        Bytes copy = file;
        try {
            patch_flash_params(copy, 0, chip, params);
        } catch (const ImageError&) {
        }
    }
    return 0;
}
