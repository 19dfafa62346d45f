#pragma once
// A flasher stub image: the code and data the link loads into the chip's RAM
// and starts (run_stub). Where the images come from is the caller's business
// (a provider function), so tests can supply their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "romlink/SerialPort.h"

namespace romlink {

// Either part may be missing (skipped at upload); a present empty part is
// still announced to the loader.
struct StubImage {
    std::optional<Bytes> text;
    uint32_t text_start = 0;
    std::optional<Bytes> data;
    uint32_t data_start = 0;
    uint32_t entry = 0;
};

using StubImagePtr = std::shared_ptr<const StubImage>;

// Returns the stub image for a chip family (by its CHIP_NAME, e.g. "ESP8266"),
// or nullptr when there is none.
using StubProvider = std::function<StubImagePtr(const std::string& chipName)>;

} // namespace romlink
