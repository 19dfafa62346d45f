#include "romlink/stubs/BuiltinStubs.h"

#include <map>
#include <mutex>

#include "romlink/stubs/StubPacking.h"

namespace romlink {
namespace {
// Our stub for the ESP8266 and the ESP32-C3 (stub/), cross-built and packed
// by stub-pack; checked in, so builds without the cross compilers carry the
// same bytes.
constexpr std::string_view ESP8266_IMAGE =
#include "romlink/stubs/esp8266_stub.inc"
    ;

constexpr std::string_view ESP32C3_IMAGE =
#include "romlink/stubs/esp32c3_stub.inc"
    ;

// Packed images (StubPacking.h) by CHIP_NAME. A family without one makes
// run_stub name the chip in its error.
const std::map<std::string, std::string_view>& packedImages() {
    static const std::map<std::string, std::string_view> images = {{"ESP8266", ESP8266_IMAGE},
                                                                   {"ESP32-C3", ESP32C3_IMAGE}};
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
