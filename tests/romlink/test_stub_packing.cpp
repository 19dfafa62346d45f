// Packed flasher stub images: round trip and refusal of damaged images.
#include <gtest/gtest.h>

#include "romlink/errors.h"
#include "romlink/stubs/BuiltinStubs.h"
#include "romlink/stubs/StubPacking.h"

using namespace romlink;

namespace {

StubImage sample() {
    StubImage img;
    img.text = Bytes("\x00\xC0\xDB code", 8);
    img.text_start = 0x4010E000;
    img.data = Bytes("data");
    img.data_start = 0x3FFEB000;
    img.entry = 0x4010E004;
    return img;
}

TEST(StubPacking, RoundTripKeepsPartsAddressesAndMissingness) {
    StubImage img = sample();
    StubImagePtr back = unpackStubImage(packStubImage(img), "ESP8266");
    EXPECT_EQ(back->text, img.text);
    EXPECT_EQ(back->text_start, img.text_start);
    EXPECT_EQ(back->data, img.data);
    EXPECT_EQ(back->data_start, img.data_start);
    EXPECT_EQ(back->entry, img.entry);

    img.data.reset();
    img.text = Bytes();
    back = unpackStubImage(packStubImage(img), "ESP8266");
    ASSERT_TRUE(back->text.has_value());
    EXPECT_TRUE(back->text->empty());
    EXPECT_FALSE(back->data.has_value());
}

TEST(StubPacking, DamagedImagesAreRefusedNamingTheChip) {
    std::string good = packStubImage(sample());
    std::string truncated = packStubImage(sample());
    truncated.resize(truncated.size() / 2);
    for (const std::string& packed :
         {std::string("not base64 !!"), truncated, std::string("AAAA"), std::string()}) {
        try {
            unpackStubImage(packed, "ESP8266");
            ADD_FAILURE() << "accepted: " << packed;
        } catch (const FatalError& e) {
            EXPECT_NE(std::string(e.what()).find("stub image for ESP8266 is damaged"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_NO_THROW(unpackStubImage(good, "ESP8266"));
}

TEST(BuiltinStubs, FamiliesWithoutAnImageGetNone) {
    StubProvider stubs = builtinStubs();
    for (const char* chip : {"ESP32", "ESP32-S2", "Espressif device"})
        EXPECT_EQ(stubs(chip), nullptr) << chip;
}

// Our ESP8266 stub: code in IRAM, data in the DRAM below the ROM's own data,
// the entry inside the code, and one shared image for every connection.
TEST(BuiltinStubs, Esp8266ImageLiesWhereTheChipRunsIt) {
    StubProvider stubs = builtinStubs();
    StubImagePtr image = stubs("ESP8266");
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->text && image->data);
    EXPECT_EQ(image->text_start, 0x40100000u);
    EXPECT_LE(image->text->size(), 0x8000u);
    EXPECT_GE(image->entry, image->text_start);
    EXPECT_LT(image->entry, image->text_start + image->text->size());
    EXPECT_EQ(image->data_start, 0x3FFE8000u);
    EXPECT_LE(image->data_start + image->data->size(), 0x3FFFC000u);
    EXPECT_EQ(stubs("ESP8266"), image);
}

// Our ESP32-C3 stub: code through the IRAM view, data through the DRAM
// view, the two physically apart (IRAM - 0x700000 = DRAM) and below the
// ROM's data at 0x3FCCAE00.
TEST(BuiltinStubs, Esp32c3ImageLiesWhereTheChipRunsIt) {
    StubImagePtr image = builtinStubs()("ESP32-C3");
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->text && image->data);
    const uint32_t textStart = image->text_start,
                   textEnd = textStart + static_cast<uint32_t>(image->text->size());
    const uint32_t dataStart = image->data_start,
                   dataEnd = dataStart + static_cast<uint32_t>(image->data->size());
    EXPECT_GE(textStart, 0x40380000u);
    EXPECT_GE(image->entry, textStart);
    EXPECT_LT(image->entry, textEnd);
    EXPECT_GE(dataStart, 0x3FC80000u);
    EXPECT_LE(dataEnd, 0x3FCCAE00u);
    EXPECT_TRUE(textEnd - 0x700000u <= dataStart || dataEnd <= textStart - 0x700000u);
}

} // namespace
