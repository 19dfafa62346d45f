/*
 * Turns a byte buffer into one zlib stream in a single call, held in an output buffer sized
 * beforehand for the worst case.
 */
#include <libdeflate.h>

#include <memory>

#include "romlink/flasher/Flasher.h"

namespace romlink::flasher {

Bytes compress(const Bytes& data) {
    constexpr int BEST_LEVEL = 12;
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(BEST_LEVEL), libdeflate_free_compressor);
    if (!compressor)
        throw FatalError("Cannot compress the image: out of memory.");
    // The bound depends on the input's length alone; the unused tail is cut off once the real size
    // is known.
    Bytes out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
    if (size == 0)
        throw FatalError("Cannot compress the image.");
    out.resize(size);
    return out;
}

} // namespace romlink::flasher
