// The image formats against bytes worked out by hand, and against images
// built here from small ELF files.
#include <gtest/gtest.h>

#include "romlink/image/Checksums.h"
#include "romlink/image/Convert.h"
#include "romlink/image/Elf.h"
#include "romlink/image/Image.h"
#include "romlink/image/Patch.h"
#include "support/ElfWriter.h"

namespace {
using namespace romlink::image;
using testsupport::ElfWriter;

// Reads pairs of hex digits, with or without spaces between pairs: for "01 02" the index goes 0,
// then 2, skips the space to 3 and reads "02". A space inside a pair would shift the reading, and
// text that is not hex makes std::stoi throw.
Bytes hexbytes(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        while (text[i] == ' ')
            ++i;
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

const ChipFormat& chip(const char* key) {
    const ChipFormat* c = find_chip_format(key);
    EXPECT_NE(c, nullptr) << key;
    return *c;
}

// The other tests compute their expected checksums and digests with these same functions, so they
// are tied to fixed values here first.
TEST(Checksums, KnownAnswers) {
    // Register after "123456789" is 0x340BC6D9 (positive): stored as is.
    EXPECT_EQ(esp8266_crc32("123456789"), 0x340BC6D9u);
    // After "abc" it is 0xCADBBE3D (negative): stored as its magnitude.
    EXPECT_EQ(esp8266_crc32("abc"), 0x352441C3u);
    // 01 ^ 02 ^ 04 ^ 08 is 0F, and the sum starts from EF, so the result is E0.
    EXPECT_EQ(xor_checksum(hexbytes("01 02 04 08")), 0xEF ^ 0x0F);
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

// The image kind is left at its default, which the reading half below shows to be Esp8266V1.
TEST(Esp8266V1, WritesTheLayoutByteForByte) {
    Image image;
    image.flash_mode = 2;
    image.flash_size_freq = 0x40;
    image.entry = 0x40100004;
    image.segments = {{0x40100000, hexbytes("11 22 33"), 0}, {0x3FFE8000, hexbytes("44 55 66 77"), 0}};
    const Bytes out = write_image(image);
    // Header, segment 0 padded to 4, segment 1, zero fill to offset 31,
    // checksum 0xEF ^ 11 ^ 22 ^ 33 ^ 44 ^ 55 ^ 66 ^ 77.
    const Bytes expected = hexbytes("E9 02 02 40 04 00 10 40"
                                    "00 00 10 40 04 00 00 00 11 22 33 00"
                                    "00 80 FE 3F 04 00 00 00 44 55 66 77") +
                           Bytes(0, '\0');
    // Header and segments take 8 + (8 + 4) + (8 + 4) = 32 bytes. The checksum must be the last
    // byte of a 16-byte block, and the block ending at 31 is already full, so a further block is
    // added and the checksum lands at 47.
    ASSERT_EQ(out.size(), 48u);
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_EQ(out.substr(32, 15), Bytes(15, '\0')); // segments end on a boundary: 15 zeros first
    // The zero that pads segment 0 does not alter an XOR, so only the seven real data bytes appear
    // here. 11 ^ 22 ^ 33 and 44 ^ 55 ^ 66 ^ 77 are both 0, which leaves EF.
    EXPECT_EQ(static_cast<uint8_t>(out[47]), 0xEF ^ 0x11 ^ 0x22 ^ 0x33 ^ 0x44 ^ 0x55 ^ 0x66 ^ 0x77);

    const ReadImage read = read_image(out, Family::Esp8266);
    EXPECT_EQ(read.image.kind, ImageKind::Esp8266V1);
    EXPECT_EQ(read.image.entry, 0x40100004u);
    ASSERT_EQ(read.image.segments.size(), 2u);
    // The file stores the padded length, so the reader gives back four bytes for the three that
    // went in; a round trip is not exact for odd sizes.
    EXPECT_EQ(read.image.segments[0].data, hexbytes("11 22 33 00"));
    // Offsets point at the data, not at the segment header: segment 0 has its data at 16 to 19,
    // the next header takes 20 to 27, and the data follows at 28.
    EXPECT_EQ(read.image.segments[1].file_offset, 28u);
    EXPECT_TRUE(read.check.ok());
    EXPECT_EQ(read.check.length, 48u);
}

// The file is a 16-byte header, 32 bytes of flash code, an inner image of 32 bytes (8 + 8 + 8,
// zeros, checksum) and the CRC: 84 bytes in all.
TEST(Esp8266V2, CarriesFlashCodeInnerImageAndCrc) {
    Image image;
    image.kind = ImageKind::Esp8266V2;
    image.flash_size_freq = 0x20;
    image.entry = 0x40100004;
    image.irom = Bytes(20, '\xAB'); // padded to 32
    image.segments = {{0x40100000, Bytes(8, '\x01'), 0}};
    const Bytes out = write_image(image);
    EXPECT_EQ(out.substr(0, 4), hexbytes("EA 04 00 01"));
    // The length field holds the padded size, 32, not the 20 bytes given. The inner image is found
    // by adding it to 16, so the unpadded size would point the reader into the padding.
    EXPECT_EQ(out.substr(12, 4), hexbytes("20 00 00 00"));
    EXPECT_EQ(static_cast<uint8_t>(out[48]), 0xE9); // inner image after 16 + 32
    // Everything before the CRC ends on a 16-byte boundary, so exactly the four CRC bytes are left
    // over.
    EXPECT_EQ(out.size() % 16, 4u);
    // The CRC is stored low byte first and covers all that precedes it, the inner image's checksum
    // included. The lambda is called on the spot to build the expected four bytes.
    EXPECT_EQ(out.substr(out.size() - 4), [&] {
        Bytes crc;
        const uint32_t v = esp8266_crc32(out.substr(0, out.size() - 4));
        for (int i = 0; i < 4; ++i)
            crc.push_back(static_cast<char>(v >> (8 * i)));
        return crc;
    }());

    const ReadImage read = read_image(out);
    EXPECT_EQ(read.image.kind, ImageKind::Esp8266V2);
    EXPECT_EQ(read.image.irom.size(), 32u);
    EXPECT_TRUE(read.check.ok());
    Bytes damaged = out;
    damaged[20] ^= 1; // in the flash code: only the CRC covers it
    const ReadImage bad = read_image(damaged);
    // The one-byte checksum covers only the inner segments, so it still matches here. A reader
    // must look at both checks before accepting such a file.
    EXPECT_TRUE(bad.check.checksum_ok());
    EXPECT_FALSE(bad.check.crc_ok());
}

// The header is 24 bytes, with the chip ID at offset 12, the full minimum revision at 15 and the
// digest flag at 23. Data starts at 32 and ends at 44, zeros follow, and the checksum sits at 47.
TEST(Esp32Image, ExtendedHeaderChecksumAndDigest) {
    Image image;
    image.kind = ImageKind::Esp32;
    image.flash_mode = 2;
    image.flash_size_freq = 0x2F;
    image.entry = 0x40080400;
    image.ext.chip_id = 5;
    image.ext.min_chip_rev_full = 3;
    image.ext.hash_appended = true;
    image.segments = {{0x3FC88000, Bytes(12, '\x42'), 0}};
    const Bytes out = write_image(image);
    EXPECT_EQ(out.substr(0, 24),
              hexbytes("E9 01 02 2F 00 04 08 40 EE 00 00 00 05 00 00 03 00 FF FF 00 00 00 00 01"));
    ASSERT_EQ(out.size(), 48u + 32u);
    // The digest covers the first 48 bytes, so also the checksum byte. A writer has to set the
    // checksum before it hashes.
    EXPECT_EQ(out.substr(48), sha256(out.substr(0, 48)));
    // ESP8266 version 1 images start with E9 as well, so the first byte alone cannot settle the
    // family.
    EXPECT_EQ(guess_family(out), Family::Esp32);

    const ReadImage read = read_image(out);
    EXPECT_EQ(read.image.kind, ImageKind::Esp32);
    EXPECT_EQ(read.image.ext.chip_id, 5);
    EXPECT_TRUE(read.check.ok());
    Bytes damaged = out;
    damaged[4] ^= 1; // the entry: covered by the digest, not the checksum
    EXPECT_TRUE(read_image(damaged).check.checksum_ok());
    EXPECT_FALSE(read_image(damaged).check.digest_ok());
    // Starts again from the good file, so that the next check sees one damaged byte and not two.
    damaged = out;
    damaged[40] ^= 1; // segment data
    EXPECT_FALSE(read_image(damaged).check.checksum_ok());
}

// Each bad file must raise ImageError with a text that names the part at fault. The rows match on
// a fragment, so the rest of the wording may change freely.
TEST(ImageReader, RefusesBadImagesWithAClearMessage) {
    Image v1;
    v1.segments = {{0x40100000, Bytes(8, '\x01'), 0}};
    const Bytes good = write_image(v1);
    Bytes seventeen = good;
    // Byte 1 is the segment count. The file keeps its size, so it is the count itself that has to
    // be refused.
    seventeen[1] = 17;
    Bytes too_long = good;
    // The first segment header starts at 8 with the address, and its length is at 12. The file is
    // 32 bytes long, so a claim of 240 runs past the end.
    too_long[12] = static_cast<char>(0xF0); // segment length 0xF0
    Image e32;
    e32.kind = ImageKind::Esp32;
    e32.ext.hash_appended = true;
    e32.segments = v1.segments;
    const Bytes esp32 = write_image(e32);
    // The cuts of the good file follow its layout: 5 falls in the 8-byte file header, 10 in the
    // segment header, and 24 is just after the data, before the checksum. The 7F literal is split
    // from "ELF" because E is a hex digit and would be read as part of the escape.
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"empty file", "", "Image header"},
        {"wrong magic",
         "\x7f"
         "ELF" +
             Bytes(20, '\0'),
         "Not a firmware image: it starts with 7F"},
        {"truncated header", good.substr(0, 5), "Image header"},
        {"too many segments", seventeen, "claims 17 segments"},
        {"segment past the end", too_long, "claims 240 bytes"},
        {"segment header missing", good.substr(0, 10), "Header of segment 0"},
        {"checksum missing", good.substr(0, 24), "Checksum byte"},
        {"digest truncated", esp32.substr(0, esp32.size() - 1), "SHA-256 digest"},
        {"v2 second magic", hexbytes("EA 05") + Bytes(20, '\0'), "EA 04"},
        {"v2 flash code past the end", hexbytes("EA 04 00 01 00 00 00 00 00 00 00 00 FF 00 00 00"),
         "Flash code"},
        {"v2 inner magic",
         hexbytes("EA 04 00 01 00 00 00 00 00 00 00 00 00 00 00 00 12 34 56 78 00 00 00 00"),
         "does not start with E9"},
    };
    for (const Case& c : cases) {
        try {
            // The row with a truncated digest states the family, so it tests the digest check and
            // not the guess. The std::string makes the comparison go by content instead of by
            // pointer.
            read_image(c.file, c.what == std::string("digest truncated") ? std::optional(Family::Esp32)
                                                                         : std::nullopt);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// Size and frequency share one byte, size in the high half: 0x40 with frequency code 0xF becomes
// 0x4F. A parameter left unset keeps its half of the byte or its field as it was.
TEST(Patch, SetsTheFlashSettingsAndKeepsWhatIsNotChanged) {
    Image v1;
    v1.flash_size_freq = 0x40; // 4MB, 40m
    v1.segments = {{0x40100000, Bytes(8, '\x01'), 0}};
    Bytes data = write_image(v1);
    FlashParams params;
    params.mode = 3;        // dout
    params.freq_code = 0xF; // 80m; size kept
    EXPECT_EQ(patch_flash_params(data, 0, chip("esp8266"), params), PatchOutcome::Patched);
    EXPECT_EQ(static_cast<uint8_t>(data[2]), 3);
    EXPECT_EQ(static_cast<uint8_t>(data[3]), 0x4F);
    // The version 1 checksum covers segment data only, so changing the header needs no new
    // checksum.
    EXPECT_TRUE(read_image(data, Family::Esp8266).check.ok());
    // The same settings again are reported as Unchanged, so a caller can tell a real change from a
    // repeat.
    EXPECT_EQ(patch_flash_params(data, 0, chip("esp8266"), params), PatchOutcome::Unchanged);
    Bytes plain(64, '\xFF');
    EXPECT_EQ(patch_flash_params(plain, 0, chip("esp8266"), params), PatchOutcome::NotAnImage);
    EXPECT_EQ(plain, Bytes(64, '\xFF'));
}

// The flash settings lie inside the bytes the digest covers, so changing them invalidates it.
// Either the digest is written anew or nothing is changed at all.
TEST(Patch, RecomputesTheDigestOrRefuses) {
    Image e32;
    e32.kind = ImageKind::Esp32;
    e32.ext.hash_appended = true;
    e32.segments = {{0x3FC88000, Bytes(100, '\x07'), 0}};
    const Bytes image = write_image(e32);
    FlashParams params;
    params.size_code = 3; // 8MB

    // Inside a merged file at 0x1000, with data after it.
    Bytes merged = Bytes(0x1000, '\xFF') + image + Bytes(300, '\x33');
    EXPECT_EQ(patch_flash_params(merged, 0x1000, chip("esp32"), params), PatchOutcome::Patched);
    // The image is 176 bytes: 24 + 8 + 100, zeros and checksum up to 144, then the digest. It must
    // be read and hashed from 0x1000 on, and the new digest must go right behind its own 144
    // bytes, not to the end of the merged file.
    const ReadImage read = read_image(merged, Family::Esp32, 0x1000);
    EXPECT_EQ(read.image.size_code(), 3);
    EXPECT_TRUE(read.check.digest_ok());
    EXPECT_EQ(merged.substr(0x1000 + image.size()), Bytes(300, '\x33')); // the rest untouched

    Bytes truncated = image.substr(0, image.size() - 10);
    EXPECT_THROW(patch_flash_params(truncated, 0, chip("esp32c3"), params), ImageError);
    // Ten of the 32 digest bytes are gone. The error has to come before the first write, or the
    // caller would be left with a half-patched buffer.
    EXPECT_EQ(truncated, image.substr(0, image.size() - 10));

    // The image is filled up to 4096 bytes and a block starting with E7 follows. Its digest is
    // intact, yet the patch is refused because the image counts as signed; byte 3, which holds the
    // flash size, must keep its value.
    Bytes signed_image = image;
    signed_image.resize(4096, '\0');
    signed_image += "\xE7" + Bytes(100, '\0');
    EXPECT_THROW(patch_flash_params(signed_image, 0, chip("esp32c3"), params), ImageError);
    EXPECT_EQ(static_cast<uint8_t>(signed_image[3]), static_cast<uint8_t>(image[3]));
}

TEST(Elf, ReadsSectionsAndProgramHeaders) {
    const Bytes file = ElfWriter(94, 0x40100010)
                           .code(".text", 0x40100000, "CODE1234")
                           .data(".data", 0x3FFE8000, "DATA")
                           .section({".bss", 0x3FFE9000, Bytes(64, '\0'), 0x3, 8})
                           .section({".comment", 0, "built by hand", 0, 1})
                           .bytes();
    const ElfFile elf = read_elf(file);
    EXPECT_EQ(elf.machine, 94);
    EXPECT_EQ(elf.entry, 0x40100010u);
    // Four sections were added. The reader also counts the empty section 0, so .text is at index
    // 1, and the name table comes last.
    ASSERT_EQ(elf.sections.size(), 6u);
    EXPECT_EQ(elf.sections[1].name, ".text");
    EXPECT_EQ(elf.sections[1].data, "CODE1234");
    EXPECT_TRUE(elf.sections[1].loadable());
    EXPECT_FALSE(elf.sections[3].loadable()); // .bss
    // Type 8 is a section without file contents, so the 64 bytes given to the writer do not come
    // back as data.
    EXPECT_TRUE(elf.sections[3].data.empty());
    EXPECT_FALSE(elf.sections[4].loadable()); // not allocated
    EXPECT_EQ(elf.sections[5].name, ".shstrtab");
    // Only .text and .data have program headers; .bss and .comment add none.
    ASSERT_EQ(elf.programs.size(), 2u);
    EXPECT_EQ(elf.programs[0].vaddr, 0x40100000u);
    EXPECT_EQ(elf.programs[0].data, "CODE1234");
}

TEST(Elf, RefusesDamagedFiles) {
    const Bytes good = ElfWriter(94, 0).code(".text", 0x40100000, "CODE").bytes();
    // Overwrites bytes in a copy without changing its length, so every offset in the file stays
    // valid and only the chosen field is wrong.
    auto with = [&](std::size_t at, const Bytes& bytes) {
        Bytes b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    // The section table's offset is a 32-bit field at 0x20. Reading two bytes of it is enough as
    // long as the file stays below 64 KiB. The casts keep bytes above 7F from being sign-extended.
    const uint32_t shoff = static_cast<uint8_t>(good[0x20]) | static_cast<uint8_t>(good[0x21]) << 8;
    // Section headers are 40 bytes each, so shoff + 40 is the name offset of section 1, and 20
    // bytes further is its size, set to 0x10000 here. In the file header, 0x2C is the program
    // header count and 0x32 the index of the name table, set to 9 in a file with three sections.
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"not ELF", "MZ" + Bytes(60, '\0'), "Not an ELF file"},
        {"truncated header", good.substr(0, 30), "ELF file header"},
        {"64-bit", with(4, "\x02"), "32-bit"},
        {"big-endian", with(5, "\x02"), "little-endian"},
        {"section table past the end", good.substr(0, good.size() - 10), "section header table"},
        {"section contents past the end", with(shoff + 40 + 20, hexbytes("00 00 01 00")),
         "section 1 contents"},
        {"name table index", with(0x32, hexbytes("09 00")), "name table index"},
        {"name outside the table", with(shoff + 40, hexbytes("FF 00 00 00")), "outside the name table"},
        {"program header past the end", with(0x2C, hexbytes("FF 00")), "program header table"},
        // A zero count in the header moves the real count into section 0.
        {"absurd section count",
         [&] {
             // Two edits are needed: the count in the header becomes 0, and the size field of
             // section 0 becomes 0x01000000, over 16 million sections. The reader must refuse that
             // before reserving room for them.
             Bytes b = with(0x30, hexbytes("00 00"));
             return b.replace(shoff + 20, 4, hexbytes("00 00 00 01"));
         }(),
         "not plausible"},
    };
    for (const Case& c : cases) {
        try {
            read_elf(c.file);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// The flash code at 0x40210000 becomes a raw file of its own, without header or checksum; the RAM
// sections go into the boot image.
TEST(Convert, Esp8266VersionOneSplitsRamImageAndFlashCode) {
    const Bytes elf_file = ElfWriter(94, 0x40100004)
                               .code(".text", 0x40100000, Bytes(10, '\x01'))
                               .data(".data", 0x3FFE8000, Bytes(4, '\x02'))
                               .data(".rodata", 0x3FFE8004, Bytes(4, '\x03'))
                               .code(".irom0.text", 0x40210000, Bytes(100, '\x04'))
                               .bytes();
    ConvertOptions o;
    o.chip = &chip("esp8266");
    const auto files = elf_to_image(read_elf(elf_file), elf_file, o);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].flash_offset, 0u);
    // The offset is the distance of the link address from 0x40200000, where the ESP8266 maps its
    // flash.
    EXPECT_EQ(files[1].flash_offset, 0x10000u);
    EXPECT_EQ(files[1].data, Bytes(100, '\x04'));
    const ReadImage read = read_image(files[0].data, Family::Esp8266);
    EXPECT_TRUE(read.check.ok());
    EXPECT_EQ(read.image.entry, 0x40100004u);
    EXPECT_EQ(read.image.flash_mode, 2);         // dio by default
    EXPECT_EQ(read.image.flash_size_freq, 0x40); // 4MB, 40m
    ASSERT_EQ(read.image.segments.size(), 3u);   // adjacent .data/.rodata stay apart
    // Segments are sorted by address, not kept in ELF order: .data, .rodata, then .text, although
    // .text was added first. Its ten bytes are padded to twelve.
    EXPECT_EQ(read.image.segments[0].addr, 0x3FFE8000u);
    EXPECT_EQ(read.image.segments[2].data, Bytes(10, '\x01') + Bytes(2, '\0'));
}

TEST(Convert, Esp8266VersionTwoPlacesTheCodeByItsLinkAddress) {
    const Bytes elf_file = ElfWriter(94, 0x40100004)
                               .code(".text", 0x40100000, Bytes(8, '\x01'))
                               .code(".irom0.text", 0x40201010, Bytes(40, '\x04'))
                               .bytes();
    ConvertOptions o;
    o.chip = &chip("esp8266");
    o.esp8266_version = 2;
    const auto files = elf_to_image(read_elf(elf_file), elf_file, o);
    ASSERT_EQ(files.size(), 1u);
    // 0x40201010 is 0x1010 into the mapped flash. The 16-byte header comes before the code, so the
    // file has to start at 0x1000 for the code to land on its link address.
    EXPECT_EQ(files[0].flash_offset, 0x1000u); // user1 position
    const ReadImage read = read_image(files[0].data);
    EXPECT_EQ(read.image.kind, ImageKind::Esp8266V2);
    // The 40 bytes are padded to 48 in the file, so only the front is compared.
    EXPECT_EQ(read.image.irom.substr(0, 40), Bytes(40, '\x04'));
    EXPECT_TRUE(read.check.ok());
}

// Flash is mapped in pages of 64 KiB, so a flash segment works only if its file offset and its
// address agree in their low 16 bits. RAM segments are copied and may sit anywhere.
TEST(Convert, Esp32AppMapsFlashSegmentsOnTheirPages) {
    Bytes appdesc = hexbytes("32 54 CD AB") + Bytes(252, '\0');
    const Bytes elf_file = ElfWriter(94, 0x40080400)
                               .data(".flash.appdesc", 0x3F400020, appdesc)
                               .data(".flash.rodata", 0x3F400120, Bytes(30, '\x05'))
                               .code(".iram0.text", 0x40080000, Bytes(0x500, '\x06'))
                               .data(".dram0.data", 0x3FFB0000, Bytes(16, '\x07'))
                               .code(".flash.text", 0x400D0020, Bytes(64, '\x08'))
                               .bytes();
    ConvertOptions o;
    o.chip = &chip("esp32");
    const auto files = elf_to_image(read_elf(elf_file), elf_file, o);
    ASSERT_EQ(files.size(), 1u);
    const ReadImage read = read_image(files[0].data, Family::Esp32);
    EXPECT_TRUE(read.check.ok());
    EXPECT_EQ(read.image.ext.chip_id, 0);
    const auto& segs = read.image.segments;
    ASSERT_GE(segs.size(), 4u);
    EXPECT_EQ(segs[0].addr, 0x3F400020u); // rodata merged, first
    EXPECT_EQ(segs[0].file_offset, 0x20u);
    // The descriptor's 256 bytes end exactly where .flash.rodata starts, so both become one
    // segment: 256 + 30 is 286, padded to 288. Its data starts at 0x20, after the 24-byte header
    // and the 8-byte segment header, which already matches address 0x3F400020.
    EXPECT_EQ(segs[0].data.size(), 0x100u + 32u);
    int irom_segments = 0;
    for (const Segment& s : segs)
        if (s.addr >= 0x400D0000 && s.addr < 0x40400000) {
            ++irom_segments;
            EXPECT_EQ(s.file_offset % 0x10000, s.addr % 0x10000) << "IROM off its page";
        }
    EXPECT_EQ(irom_segments, 1);
    // The hash of the whole ELF file is stored 0x90 bytes into the descriptor, and 0x20 + 0x90 is
    // 0xB0. This is why elf_to_image takes the raw file besides the parsed one. It has to be
    // filled in before checksum and digest are computed, which the passing check above confirms.
    EXPECT_EQ(files[0].data.substr(0xB0, 32), sha256(elf_file));
}

// Three refusals: a machine type that is not the chip's, a file with nothing to load, and sections
// that overlap. Section .a ends at 0x40100007 while .b starts at 0x40100004, so four addresses
// would have two values.
TEST(Convert, RefusesWhatDoesNotFit) {
    const Bytes riscv = ElfWriter(243, 0).code(".text", 0x40380000, "CODE").bytes();
    ConvertOptions o;
    o.chip = &chip("esp32");
    EXPECT_THROW(elf_to_image(read_elf(riscv), riscv, o), ImageError);
    const Bytes nothing = ElfWriter(94, 0).section({".bss", 0x3FFE8000, Bytes(8, '\0'), 0x3, 8}).bytes();
    o.chip = &chip("esp8266");
    EXPECT_THROW(elf_to_image(read_elf(nothing), nothing, o), ImageError);
    const Bytes overlap =
        ElfWriter(94, 0).code(".a", 0x40100000, "12345678").code(".b", 0x40100004, "abcd").bytes();
    EXPECT_THROW(elf_to_image(read_elf(overlap), overlap, o), ImageError);
}

} // namespace
