#pragma once
// A stand-in flasher stub for the virtual board, which only checks that the
// image lies in RAM and the entry inside what was uploaded.
#include <memory>

#include "romlink/StubImage.h"

namespace testsupport {

inline romlink::StubImagePtr testStubImage() {
    auto image = std::make_shared<romlink::StubImage>();
    image->text = romlink::Bytes(2048, '\x5a');
    image->text_start = 0x40100000;
    image->data = romlink::Bytes("stand-in stub data", 18);
    image->data_start = 0x3FFE8000;
    image->entry = 0x40100010;
    return image;
}

inline romlink::StubProvider testStubs() {
    return [](const std::string&) { return testStubImage(); };
}

}  // namespace testsupport
