#pragma once
// A stand-in flasher stub for the virtual board, which only checks that the
// image lies in the chip family's RAM and the entry inside what was uploaded.
#include <memory>
#include <string>

#include "romlink/StubImage.h"

namespace testsupport {

// The stand-in image for a chip family (by CHIP_NAME), placed in that
// family's instruction and data RAM; the ESP8266's for any other name.
inline romlink::StubImagePtr testStubImage(const std::string& chipName = "ESP8266") {
    struct Place {
        const char* chip;
        uint32_t text, data;
    };
    static const Place places[] = {
        {"ESP32", 0x40090000, 0x3FFB0000},
        {"ESP32-S2", 0x40028000, 0x3FFB8000},
        {"ESP32-S3(beta2)", 0x40378000, 0x3FC90000},
        {"ESP32-C3", 0x40380000, 0x3FC90000},
    };
    Place place{"ESP8266", 0x40100000, 0x3FFE8000};
    for (const Place& p : places)
        if (chipName == p.chip)
            place = p;
    auto image = std::make_shared<romlink::StubImage>();
    image->text = romlink::Bytes(2048, '\x5a');
    image->text_start = place.text;
    image->data = romlink::Bytes("stand-in stub data", 18);
    image->data_start = place.data;
    image->entry = place.text + 0x10;
    return image;
}

inline romlink::StubProvider testStubs() {
    return [](const std::string& chipName) { return testStubImage(chipName); };
}

} // namespace testsupport
