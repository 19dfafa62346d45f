// "The right image for the board": check_image_for_chip against small images
// built here, one row per case.
#include <gtest/gtest.h>

#include "romlink/image/ForChip.h"
#include "romlink/image/Image.h"

namespace {
using namespace romlink::image;

// Throws on an unknown key, so a mistyped chip name in a row stops the test with that name instead
// of dereferencing a null pointer.
const ChipFormat& chip(const char* key) {
    const ChipFormat* c = find_chip_format(key);
    if (!c)
        throw std::logic_error(std::string("no chip ") + key);
    return *c;
}

// An ESP32-family image: one RAM segment, an optional flash data segment,
// the digest when asked.
Bytes esp32_image(uint16_t chip_id, bool digest = true, std::size_t data_bytes = 600) {
    // With the default sizes the file is 784 bytes: a 24-byte header, 8 + 600 and 8 + 100 bytes of
    // segments (740 so far), zeros up to the checksum at offset 751, then the 32-byte digest from
    // 752. The damage and truncation rows rely on these offsets, so changing a size here can move
    // a flipped byte into another field.
    Image image;
    image.kind = ImageKind::Esp32;
    image.flash_mode = 2;
    image.flash_size_freq = 0x20;
    image.entry = 0x40080400;
    image.ext.chip_id = chip_id;
    image.ext.hash_appended = digest;
    image.segments = {{0x3FC88000, Bytes(data_bytes, '\x5A'), 0}, {0x40380000, Bytes(100, '\x11'), 0}};
    return write_image(image);
}

// Segment 0 has its data at offsets 16 to 5015 (8-byte file header, 8-byte segment header), so the
// rows that flip byte 100 or cut at 2000 both hit it.
Bytes esp8266_v1() {
    Image image;
    image.kind = ImageKind::Esp8266V1;
    image.flash_size_freq = 0x40;
    image.entry = 0x40100004;
    image.segments = {{0x40100000, Bytes(5000, '\x21'), 0}, {0x3FFE8000, Bytes(40, '\x07'), 0}};
    return write_image(image);
}

// The 300 bytes of flash code follow a 16-byte header and are padded to 304, so the inner image
// starts at offset 320 and its segment data at 336. A 4-byte CRC over everything before it ends
// the file.
Bytes esp8266_v2() {
    Image image;
    image.kind = ImageKind::Esp8266V2;
    image.flash_size_freq = 0x20;
    image.entry = 0x40100004;
    image.irom = Bytes(300, '\x33');
    image.segments = {{0x40100000, Bytes(64, '\x01'), 0}};
    return write_image(image);
}

// Works on its own copy, so one good image can serve many rows. Flipping a bit, unlike storing a
// fixed value, is certain to change the byte. The offset must lie inside the data.
Bytes flipped(Bytes data, std::size_t at) {
    data[at] = static_cast<char>(data[at] ^ 0x01);
    return data;
}

// A merged file for flash address 0: erased bytes up to `at`, then `image`,
// then more erased bytes.
Bytes merged(std::size_t at, const Bytes& image) {
    // The result is meant to be written at 0x0, so an offset in the file is also the flash
    // address: with `at` 0x1000 the image begins at flash address 0x1000. The 0x2000 bytes behind
    // it check that data after an image is not taken for part of it.
    return Bytes(at, '\xFF') + image + Bytes(0x2000, '\xFF');
}

// `address` is where the file gets written, `at` the flash address of the image the verdict is
// about; they differ for merged files. `at` is compared only in rows that expect a problem, while
// `built_for` is compared in every row, so it must be empty wherever no other chip is to be named.
struct Case {
    const char* what;
    const char* chip;
    Bytes data;
    uint32_t address;
    ImageProblem problem;
    uint32_t at;
    std::string built_for;
};

// Builds the good images once and derives the damaged, cut and merged ones from them, so a damaged
// row differs from a passing image in a single byte.
std::vector<Case> cases() {
    const Bytes c3 = esp32_image(5);
    const Bytes esp32 = esp32_image(0);
    const Bytes v1 = esp8266_v1();
    const Bytes v2 = esp8266_v2();
    // The digest is the last 32 bytes, so the byte just before it is the checksum. That gives the
    // rows both sides of the border: offset -1 breaks the checksum, +5 breaks only the digest.
    const std::size_t c3_digest_at = c3.size() - 32;
    // Whether a missing image is a problem depends on the range written. On an ESP32 the boot
    // offset is 0x1000: 0x800 bytes at 0x0 end before it and pass, while 0x8000 erased bytes cover
    // it and give NoBootImage at 0x1000. Likewise a 784-byte image at 0x0 with 0x1000 zeros behind
    // it puts zeros on the boot offset. Away from that offset, data that does not parse as an
    // image passes, but a recognisable image for another chip is still refused.
    return {
        // A good image per family, at the boot offset and where an app goes.
        {"esp8266 v1 boot image", "esp8266", v1, 0x0, ImageProblem::None, 0x0, ""},
        {"esp8266 v2 user image", "esp8266", v2, 0x1000, ImageProblem::None, 0x1000, ""},
        {"esp32 boot image", "esp32", esp32, 0x1000, ImageProblem::None, 0x1000, ""},
        {"esp32s2 boot image", "esp32s2", esp32_image(2), 0x1000, ImageProblem::None, 0x1000, ""},
        {"esp32s3beta2 boot image", "esp32s3beta2", esp32_image(4), 0x0, ImageProblem::None, 0x0, ""},
        {"esp32s3 boot image", "esp32s3", esp32_image(9), 0x0, ImageProblem::None, 0x0, ""},
        {"esp32c3 boot image", "esp32c3", c3, 0x0, ImageProblem::None, 0x0, ""},
        {"esp32c3 app without digest", "esp32c3", esp32_image(5, false), 0x10000, ImageProblem::None, 0x10000,
         ""},

        // Another chip of the ESP32 family.
        {"c3 image on an s2", "esp32s2", c3, 0x1000, ImageProblem::OtherChip, 0x1000, "ESP32-C3"},
        {"c3 app on an esp32", "esp32", c3, 0x10000, ImageProblem::OtherChip, 0x10000, "ESP32-C3"},
        {"released s3 image on the beta 2", "esp32s3beta2", esp32_image(9), 0x0, ImageProblem::OtherChip, 0x0,
         "ESP32-S3"},
        {"c6 image on a c3", "esp32c3", esp32_image(0x0D), 0x0, ImageProblem::OtherChip, 0x0, "ESP32-C6"},
        {"unknown chip ID", "esp32c3", esp32_image(0x77), 0x0, ImageProblem::OtherChip, 0x0, ""},

        // The other family.
        {"esp32 image on an esp8266", "esp8266", c3, 0x0, ImageProblem::NotForThisFamily, 0x0, "ESP32-C3"},
        {"esp32 app on an esp8266", "esp8266", esp32, 0x10000, ImageProblem::NotForThisFamily, 0x10000,
         "ESP32"},
        {"esp8266 v1 on a c3", "esp32c3", v1, 0x0, ImageProblem::NotForThisFamily, 0x0, "ESP8266"},
        {"esp8266 v1 app on an esp32", "esp32", v1, 0x10000, ImageProblem::NotForThisFamily, 0x10000,
         "ESP8266"},
        {"esp8266 v2 on an esp32", "esp32", v2, 0x10000, ImageProblem::NotForThisFamily, 0x10000, "ESP8266"},

        // Damaged images.
        {"c3 segment byte", "esp32c3", flipped(c3, 40), 0x0, ImageProblem::BadChecksum, 0x0, ""},
        {"c3 checksum byte", "esp32c3", flipped(c3, c3_digest_at - 1), 0x0, ImageProblem::BadChecksum, 0x0,
         ""},
        {"c3 digest byte", "esp32c3", flipped(c3, c3_digest_at + 5), 0x0, ImageProblem::BadDigest, 0x0, ""},
        {"c3 header entry (digest only)", "esp32c3", flipped(c3, 4), 0x0, ImageProblem::BadDigest, 0x0, ""},
        {"esp8266 v1 segment byte", "esp8266", flipped(v1, 100), 0x0, ImageProblem::BadChecksum, 0x0, ""},
        {"esp8266 v2 flash code byte (crc)", "esp8266", flipped(v2, 20), 0x1000, ImageProblem::BadChecksum,
         0x1000, ""},
        {"esp8266 v2 inner segment byte", "esp8266", flipped(v2, 16 + 304 + 8 + 8 + 3), 0x1000,
         ImageProblem::BadChecksum, 0x1000, ""},

        // Truncated images.
        {"c3 without its digest", "esp32c3", c3.substr(0, c3_digest_at + 10), 0x0, ImageProblem::Truncated,
         0x0, ""},
        {"c3 cut in a segment", "esp32c3", c3.substr(0, 300), 0x0, ImageProblem::Truncated, 0x0, ""},
        {"c3 header cut short", "esp32c3", c3.substr(0, 12), 0x0, ImageProblem::Truncated, 0x0, ""},
        {"esp8266 v1 cut in a segment", "esp8266", v1.substr(0, 2000), 0x0, ImageProblem::Truncated, 0x0, ""},
        {"esp8266 v2 without its crc", "esp8266", v2.substr(0, v2.size() - 2), 0x1000,
         ImageProblem::Truncated, 0x1000, ""},

        // Data that is no image, away from the boot offset.
        {"file system at 0x300000", "esp32c3", Bytes("\xEB\x3C\x90MSDOS5.0") + Bytes(4000, '\0'), 0x300000,
         ImageProblem::None, 0x300000, ""},
        {"erased bytes at 0x300000", "esp8266", Bytes(4096, '\xFF'), 0x300000, ImageProblem::None, 0x300000,
         ""},
        {"partition table at 0x8000", "esp32", Bytes("\xAA\x50\x01\x02") + Bytes(3068, '\xFF'), 0x8000,
         ImageProblem::None, 0x8000, ""},
        {"lone 0xEA at 0x300000", "esp8266", Bytes("\xEA\x00\x00\x00", 4), 0x300000, ImageProblem::None,
         0x300000, ""},
        {"esp32 data below the boot offset", "esp32", Bytes(0x800, '\xFF'), 0x0, ImageProblem::None, 0x0, ""},
        {"nothing to write", "esp32", Bytes(), 0x1000, ImageProblem::None, 0x0, ""},

        // Merged files written at 0x0.
        {"esp32 merged file", "esp32", merged(0x1000, esp32), 0x0, ImageProblem::None, 0x0, ""},
        {"esp32 merged file with a c3 boot image", "esp32", merged(0x1000, c3), 0x0, ImageProblem::OtherChip,
         0x1000, "ESP32-C3"},
        {"esp32 merged file with a damaged boot image", "esp32", merged(0x1000, flipped(esp32, 100)), 0x0,
         ImageProblem::BadChecksum, 0x1000, ""},
        {"esp32 merged file without a boot image", "esp32", Bytes(0x8000, '\xFF'), 0x0,
         ImageProblem::NoBootImage, 0x1000, ""},
        {"esp32 boot image written at 0x0", "esp32", esp32 + Bytes(0x1000, '\0'), 0x0,
         ImageProblem::NoBootImage, 0x1000, ""},
        {"c3 merged file", "esp32c3", merged(0, c3), 0x0, ImageProblem::None, 0x0, ""},
        {"s2 merged file for a c3", "esp32c3", merged(0x1000, esp32_image(2)), 0x0, ImageProblem::NoBootImage,
         0x0, ""},

        // Over the boot offset without a boot image.
        {"esp8266 0x0 without magic", "esp8266", Bytes(4096, '\xFF'), 0x0, ImageProblem::NoBootImage, 0x0,
         ""},
        {"esp8266 v2 image at 0x0", "esp8266", v2, 0x0, ImageProblem::NoBootImage, 0x0, ""},
        {"esp32 0x1000 without magic", "esp32", Bytes(4096, '\0'), 0x1000, ImageProblem::NoBootImage, 0x1000,
         ""},
        {"c3 file system at 0x0", "esp32c3", Bytes("\xEB\x3C\x90MSDOS5.0") + Bytes(4000, '\0'), 0x0,
         ImageProblem::NoBootImage, 0x0, ""},
    };
}

// Runs the whole table in one test. Only EXPECT checks are used, so a failing row does not hide
// the ones after it, and the trace names the row.
TEST(ImageForChip, EveryCase) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const ImageVerdict v = check_image_for_chip(c.data, c.address, chip(c.chip));
        // Compares the keys rather than the enum values so that a failure prints a readable name.
        // One side must be a std::string: two C strings would be compared by pointer.
        EXPECT_EQ(problem_key(v.problem), std::string(problem_key(c.problem)));
        EXPECT_EQ(v.ok(), c.problem == ImageProblem::None);
        // Without a problem `at` carries no promise, so it is left out; the row with nothing to
        // write has address 0x1000 but lists 0x0.
        if (c.problem != ImageProblem::None) {
            EXPECT_EQ(v.at, c.at);
        }
        EXPECT_EQ(v.built_for, c.built_for);
    }
}

// For an ID without a known chip name `built_for` stays empty, and the number is all a message can
// show. This checks that the verdict still carries it.
TEST(ImageForChip, NamesTheChipIdOfAnImageForAnUnknownChip) {
    const ImageVerdict v = check_image_for_chip(esp32_image(0x77), 0x0, chip("esp32c3"));
    EXPECT_EQ(v.problem, ImageProblem::OtherChip);
    EXPECT_EQ(v.image_chip_id, std::optional<uint16_t>(0x77));
    // On an ESP8266 it is known to be an ESP32-family image all the same.
    const ImageVerdict on8266 = check_image_for_chip(esp32_image(0x77), 0x0, chip("esp8266"));
    // The family decides before the chip ID does: the same image that is OtherChip on a C3 is
    // NotForThisFamily here, known ID or not.
    EXPECT_EQ(on8266.problem, ImageProblem::NotForThisFamily);
    EXPECT_EQ(on8266.built_for, "");
    EXPECT_EQ(on8266.image_chip_id, std::optional<uint16_t>(0x77));
    // An ESP8266 image carries no chip ID.
    EXPECT_EQ(check_image_for_chip(esp8266_v1(), 0x0, chip("esp32")).image_chip_id, std::nullopt);
}

// Pins the key strings, so that renaming one shows up as a failure. A new ImageProblem value needs
// a row of its own here, since the loop sees only what is listed.
TEST(ImageForChip, ProblemKeys) {
    const std::pair<ImageProblem, const char*> rows[] = {
        {ImageProblem::None, "none"},
        {ImageProblem::OtherChip, "other_chip"},
        {ImageProblem::NotForThisFamily, "not_for_this_family"},
        {ImageProblem::BadChecksum, "bad_checksum"},
        {ImageProblem::BadDigest, "bad_digest"},
        {ImageProblem::Truncated, "truncated"},
        {ImageProblem::NoBootImage, "no_boot_image"},
    };
    for (const auto& [problem, key] : rows)
        EXPECT_STREQ(problem_key(problem), key);
}

} // namespace
