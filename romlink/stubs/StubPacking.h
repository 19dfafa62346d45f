#pragma once
// How flasher stub images are carried in the program: each one as Base64 text
// of a zlib-compressed record
//   "KSTB" u8 version(1) u32 entry
//   then for text and data: u8 present, u32 start, u32 length, bytes
// (all words little-endian). Unpacking checks every length, so a damaged
// image fails with a clear message instead of loading garbage into the chip.
#include <string>
#include <string_view>

#include "romlink/StubImage.h"

namespace romlink {

// Throws FatalError when the text is not a well-formed packed image.
StubImagePtr unpackStubImage(std::string_view packed, const std::string& chipName);

// The packed text of an image (for the build tools and tests).
std::string packStubImage(const StubImage& image);

} // namespace romlink
