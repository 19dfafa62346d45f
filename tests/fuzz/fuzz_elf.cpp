// Any bytes as an ELF file: reading it and converting it for every chip must
// either succeed or throw ImageError, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "romlink/image/Convert.h"
#include "romlink/image/Elf.h"

using namespace romlink::image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes file(reinterpret_cast<const char*>(data), size);
    ElfFile elf;
    try {
        elf = read_elf(file);
    } catch (const ImageError&) {
        return 0;
    }
    for (const ChipFormat& chip : chip_formats()) {
        ConvertOptions options;
        options.chip = &chip;
        // The machine check would stop most inputs before the conversion.
        elf.machine = chip.elf_machine;
        for (int version : {1, 2}) {
            options.esp8266_version = version;
            try {
                (void)elf_to_image(elf, file, options);
            } catch (const ImageError&) {
            }
        }
    }
    return 0;
}
