/*
 * Gives back a default-constructed verdict whatever the image, address or chip format.
 */
#include "romlink/image/ForChip.h"
namespace romlink::image {
ImageVerdict check_image_for_chip(const Bytes&, uint32_t, const ChipFormat&) {
    return {};
}
} // namespace romlink::image
