#include "romlink/stubs/BuiltinStubs.h"

#include <map>
#include <mutex>

#include "romlink/stubs/StubPacking.h"

namespace romlink {
namespace {
// Packed images (StubPacking.h) by CHIP_NAME. No family carries one yet;
// run_stub then names the chip in its error.
const std::map<std::string, std::string_view>& packedImages() {
    static const std::map<std::string, std::string_view> images = {};
    return images;
}
} // namespace

StubProvider builtinStubs() {
    return [](const std::string& chipName) -> StubImagePtr {
        // Unpacked once per family and shared by every connection.
        static std::mutex lock;
        static std::map<std::string, StubImagePtr> unpacked;
        auto packed = packedImages().find(chipName);
        if (packed == packedImages().end())
            return nullptr;
        std::lock_guard<std::mutex> guard(lock);
        StubImagePtr& image = unpacked[chipName];
        if (!image)
            image = unpackStubImage(packed->second, chipName);
        return image;
    };
}
} // namespace romlink
