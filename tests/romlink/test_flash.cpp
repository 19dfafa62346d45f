// Flash writes (plain, compressed, encrypted), their end, the MD5 digest and
// the stub's erases, on scripted loaders.
#include <zlib.h>

#include "ScriptedRom.h"
#include "romlink/chips/ESP8266.h"

using namespace romlink;
using namespace romtest;

namespace {

// Test-only stand-ins for the newer ESP32-family ROM loaders that carry the
// fifth begin word (and, for two of them, encrypt plain data blocks).
class TestOnlyRomWithEncryptWord : public TestOnlyEsp32FamilyRom {
public:
    using TestOnlyEsp32FamilyRom::TestOnlyEsp32FamilyRom;
    // Makes begin requests carry a fifth word with the encrypt flag. On its own this does not
    // change how encrypted blocks are sent.
    bool ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD() const override { return true; }
};

class TestOnlyRomEncryptingPlainData : public TestOnlyRomWithEncryptWord {
public:
    using TestOnlyRomWithEncryptWord::TestOnlyRomWithEncryptWord;
    // With this set, flash_encrypt_block goes out as an ordinary FLASH_DATA request, as the ROM
    // does the encrypting itself.
    bool ROM_ENCRYPTS_PLAIN_FLASH_DATA() const override { return true; }
};

// The stub of such a chip: the ROM-only differences must not apply.
class TestOnlyStubOfEncryptingChip : public TestOnlyStubLoader {
public:
    using TestOnlyStubLoader::TestOnlyStubLoader;
    // All three answers are those of the ROM on purpose. The loader code has to notice that it
    // talks to a stub and ignore them, which is what the tests with this class check.
    bool IS_ESP32_FAMILY() const override { return true; }
    bool ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD() const override { return true; }
    bool ROM_ENCRYPTS_PLAIN_FLASH_DATA() const override { return true; }
};

// Supplies ready loaders for the three situations that differ: the ESP8266 ROM, its stub, and an
// ESP32-family ROM. The scripted replies must carry as many status bytes as the loader expects, so
// a test that changes loader kind sets statusBytes first.
class FlashTest : public ScriptedRomTest {
protected:
    std::unique_ptr<ESP8266ROM> rom() { return make<ESP8266ROM>(); }
    // The ROM object is destroyed when this returns, so the stub must keep the shared port alive
    // by itself. Clearing the packets makes index 0 the first request of the test.
    std::unique_ptr<ESP8266StubLoader> stub() {
        auto r = make<ESP8266ROM>();
        auto s = std::make_unique<ESP8266StubLoader>(*r);
        port->packets.clear();
        return s;
    }
    std::unique_ptr<TestOnlyEsp32FamilyRom> esp32Rom() {
        statusBytes = 4;
        return make<TestOnlyEsp32FamilyRom>();
    }
    // The read time-outs the link set (none when a command kept the 3 s base).
    const std::vector<double>& timeouts() const { return port->readTimeoutsSet; }
    // Replaces the scripted answer to one command with the given status bytes. The handler runs
    // long after this call has returned, so it captures op and status by value.
    void failWith(uint8_t op, const Bytes& status) {
        special[op] = [this, op, status](const Bytes&) { port->queuePacket(response(op, 0, status)); };
    }
};

// A begin of nothing still sends its request, but it needs no longer wait and prints no erase
// line, unlike a begin with a size on the same ROM.
TEST_F(FlashTest, EmptyFlashBeginOnRom) {
    auto esp = rom();
    EXPECT_EQ(esp->flash_begin(0, 0), 0u);
    ASSERT_EQ(port->packets.size(), 1u);
    EXPECT_EQ(requestOp(0), 0x02 /* FLASH_BEGIN */);
    EXPECT_EQ(requestData(0), words({0, 0, 0x400, 0}));
    EXPECT_TRUE(timeouts().empty()); // the default 3 s
    EXPECT_EQ(console, "");
}

// 0x100000 bytes make 1024 blocks of 0x400, while the erase size sent is the corrected 0xF0000.
// The wait follows the real size, not the corrected one: 30 s per 1,000,000 bytes times 1,048,576
// is 31.45728 s.
TEST_F(FlashTest, RomFlashBeginSendsTheCorrectedEraseSizeAndWaitsForTheErase) {
    auto esp = rom();
    special[ESPLoader::ESP_FLASH_BEGIN] = [this](const Bytes&) {
        // Moving the manual clock inside the handler puts the delay between request and reply,
        // which is the span the "Took" line reports.
        clock->advance(1.5); // the ROM erases before it answers
        port->queuePacket(response(ESPLoader::ESP_FLASH_BEGIN, 0, okStatus()));
    };
    EXPECT_EQ(esp->flash_begin(0x100000, 0), 1024u);
    EXPECT_EQ(requestData(0), words({0xF0000, 1024, 0x400, 0}));
    // Two entries: the longer wait for this command, then the return to the 3 s base. Leaving out
    // the second would let later commands inherit the long wait.
    ASSERT_EQ(timeouts().size(), 2u);
    EXPECT_NEAR(timeouts()[0], 31.45728, 1e-9);
    EXPECT_EQ(timeouts()[1], 3.0);
    EXPECT_EQ(console, "Took 1.50s to erase flash block\n");
}

// The stub gets the plain size and, with 0x4000 blocks, a count of 0x100000 / 0x4000 = 64. It
// keeps the base time-out and reports no erase time.
TEST_F(FlashTest, StubFlashBeginSendsTheSizeAndPrintsNothing) {
    auto esp = stub();
    EXPECT_EQ(esp->flash_begin(0x100000, 0x1000), 64u);
    EXPECT_EQ(requestData(0), words({0x100000, 64, 0x4000, 0x1000}));
    EXPECT_TRUE(timeouts().empty());
    EXPECT_EQ(console, "");
}

// The fifth word repeats the encrypted argument as 1 or 0. A compressed begin has no such argument
// and sends 0. Its block count comes from the compressed size, 0x800 / 0x400 = 2, whereas the
// first word describes the 0x1000 uncompressed bytes.
TEST_F(FlashTest, FifthBeginWordOnlyOnTheRomsThatTakeIt) {
    statusBytes = 4;
    auto encrypting_rom = make<TestOnlyRomWithEncryptWord>();
    encrypting_rom->flash_begin(0x1000, 0x10000, true);
    encrypting_rom->flash_begin(0x1000, 0x10000, false);
    encrypting_rom->flash_defl_begin(0x1000, 0x800, 0x10000);
    EXPECT_EQ(requestData(0), words({0x1000, 4, 0x400, 0x10000, 1}));
    EXPECT_EQ(requestData(1), words({0x1000, 4, 0x400, 0x10000, 0}));
    EXPECT_EQ(requestData(2), words({0x1000, 2, 0x400, 0x10000, 0}));

    // The stub answers with two status bytes, so the script must switch before the stub's first
    // command.
    statusBytes = 2;
    TestOnlyStubOfEncryptingChip its_stub(*encrypting_rom);
    port->packets.clear();
    its_stub.flash_begin(0x1000, 0x10000, true);
    its_stub.flash_defl_begin(0x1000, 0x800, 0x10000);
    EXPECT_EQ(requestData(0), words({0x1000, 4, 0x400, 0x10000}));
    EXPECT_EQ(requestData(1), words({0x1000, 2, 0x400, 0x10000}));
}

// 300000 / 0x4000 is 18.3, so 19 blocks are announced. The stub receives the exact uncompressed
// size, without rounding it to blocks.
TEST_F(FlashTest, CompressedBeginOnStub) {
    auto esp = stub();
    EXPECT_EQ(esp->flash_defl_begin(1000000, 300000, 0x1000), 19);
    EXPECT_EQ(requestOp(0), 0x10 /* FLASH_DEFL_BEGIN */);
    EXPECT_EQ(requestData(0), words({1000000, 19, 0x4000, 0x1000}));
    EXPECT_TRUE(timeouts().empty());
    EXPECT_EQ(console, "Compressed 1000000 bytes to 300000...\n");
}

// Blocks are 0x400 here: 300000 bytes need 293 of them. The uncompressed 1000000 bytes round up to
// 977 blocks, or 1000448 bytes, and the time-out is taken from that rounded size: 30 s times
// 1.000448. The clock does not move, hence 0.00s.
TEST_F(FlashTest, CompressedBeginOnEsp32RomRoundsUpToWholeBlocks) {
    auto esp = esp32Rom();
    EXPECT_EQ(esp->flash_defl_begin(1000000, 300000, 0x1000), 293);
    EXPECT_EQ(requestData(0), words({1000448, 293, 0x400, 0x1000}));
    ASSERT_FALSE(timeouts().empty());
    EXPECT_NEAR(timeouts().front(), 30.01344, 1e-9);
    EXPECT_EQ(console, "Compressed 1000000 bytes to 300000...\nTook 0.00s to erase flash block\n");
}

// The summary line is printed even for zero bytes; the erase line depends on there being something
// to write.
TEST_F(FlashTest, CompressedBeginOfNothingOnEsp32RomPrintsNoEraseLine) {
    auto esp = esp32Rom();
    EXPECT_EQ(esp->flash_defl_begin(0, 0, 0), 0);
    EXPECT_EQ(requestData(0), words({0, 0, 0x400, 0}));
    EXPECT_EQ(console, "Compressed 0 bytes to 0...\n");
}

// The checksum starts at 0xEF and XORs in the payload bytes, which gives 0xF7 here; the 16-byte
// block header is left out of it. The payload includes c0 and db, the bytes SLIP framing has to
// escape, and they must arrive unchanged.
TEST_F(FlashTest, DataBlocksCarryHeaderAndChecksum) {
    const Bytes data = H("01 02 c0 db");
    const uint32_t expected_checksum = 0xEF ^ 0x01 ^ 0x02 ^ 0xC0 ^ 0xDB;
    struct Case {
        std::function<void(ESPLoader&)> call;
        uint8_t op;
    };
    const Case cases[] = {
        {[&](ESPLoader& e) { e.flash_block(data, 7); }, ESPLoader::ESP_FLASH_DATA},
        {[&](ESPLoader& e) { e.flash_encrypt_block(data, 7); }, ESPLoader::ESP_FLASH_ENCRYPT_DATA},
        {[&](ESPLoader& e) { e.flash_defl_block(data, 7); }, ESPLoader::ESP_FLASH_DEFL_DATA},
    };
    auto esp = stub();
    for (const Case& c : cases) {
        port->packets.clear();
        c.call(*esp);
        const Bytes& packet = port->packets.at(0);
        EXPECT_EQ(static_cast<uint8_t>(packet.at(1)), c.op);
        // Bytes 4 to 7 of a packet hold the checksum and the data starts at byte 8. That data is
        // the payload length, the sequence number and two zero words, then the payload.
        EXPECT_EQ(packet.substr(4, 4), words({expected_checksum}));
        EXPECT_EQ(packet.substr(8), words({4, 7, 0, 0}) + data);
    }
}

// A time-out above the 3 s base is set for this one command and then put back.
TEST_F(FlashTest, BlockTimeOutIsTheCallers) {
    auto esp = stub();
    esp->flash_defl_block(Bytes(16, 'x'), 0, 5.5);
    EXPECT_EQ(timeouts(), (std::vector<double>{5.5, 3.0}));
}

namespace {
// compressBound gives the worst-case size for the buffer. compress2 then stores the real length in
// size, and the resize cuts off the unused tail.
Bytes zlibOf(const Bytes& in) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(in.data()),
              static_cast<uLong>(in.size()), 9);
    out.resize(size);
    return out;
}
} // namespace

// A stub answers a compressed block once the flash work before it is done,
// so the wait grows with the flash the blocks cover: 30 s per 1,000,000
// bytes of the previous and this block together, never below the caller's
// 3 s; the end waits for the last block's work.
TEST_F(FlashTest, CompressedBlockTimeOutGrowsWithTheFlashItCovers) {
    auto esp = stub();
    const Bytes zeros(2000000, '\0');
    const Bytes z = zlibOf(zeros);
    // The expected list holds one block wait, so the compressed zeros must fit into a single
    // 0x4000 block.
    ASSERT_LT(z.size(), 0x4000u); // one block
    esp->flash_defl_begin(2000000, static_cast<uint32_t>(z.size()), 0);
    esp->flash_defl_block(z, 0, 3.0);
    esp->flash_finish(true);
    // The block covers 2,000,000 bytes, so it waits 2 x 30 = 60 s. The end command waits 60 s
    // again for that block's work, and each wait is followed by the return to 3 s.
    EXPECT_EQ(timeouts(), (std::vector<double>{60.0, 3.0, 60.0, 3.0}));
}

// All 60000 bytes together would need 1.8 s at 30 s per 1,000,000, so no pair of blocks can push
// the wait above the 3 s base.
TEST_F(FlashTest, CompressedBlocksOfOrdinaryDataKeepTheCallersTimeOut) {
    auto esp = stub();
    Bytes image(60000, '\0');
    uint32_t x = 7;
    for (char& c : image)
        c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24); // hardly compressible
    const Bytes z = zlibOf(image);
    const uint32_t n = esp->flash_defl_begin(60000, static_cast<uint32_t>(z.size()), 0);
    // More than two blocks are needed, so that a wait for the previous and the current block is
    // exercised in the middle of the image.
    ASSERT_GT(n, 2u);
    for (uint32_t seq = 0; seq < n; ++seq)
        esp->flash_defl_block(z.substr(seq * 0x4000, 0x4000), seq, 3.0);
    esp->flash_defl_finish(false);
    EXPECT_TRUE(timeouts().empty()); // every wait stayed at the 3 s base
}

// The command is chosen by ROM_ENCRYPTS_PLAIN_FLASH_DATA, not by the encrypt word: a ROM with just
// the latter still gets 0xD4. A stub gets 0xD4 even if its class answers true to both.
TEST_F(FlashTest, EncryptedBlockPathDependsOnTheRom) {
    auto plain_rom = rom();
    plain_rom->flash_encrypt_block("abcd", 0);
    EXPECT_EQ(requestOp(0), 0xD4 /* FLASH_ENCRYPT_DATA */);

    statusBytes = 4;
    auto word_only_rom = make<TestOnlyRomWithEncryptWord>(); // like the ESP32-S3 beta 2
    word_only_rom->flash_encrypt_block("abcd", 0);
    EXPECT_EQ(requestOp(0), 0xD4 /* FLASH_ENCRYPT_DATA */);

    auto encrypting_rom = make<TestOnlyRomEncryptingPlainData>(); // like the ESP32-S2 and -C3
    encrypting_rom->flash_encrypt_block("abcd", 0);
    EXPECT_EQ(requestOp(0), 0x03 /* FLASH_DATA */);

    statusBytes = 2;
    TestOnlyStubOfEncryptingChip its_stub(*encrypting_rom);
    // The stub shares the port with the ROM loader, whose request is still recorded, so the list
    // is emptied to make index 0 the stub's.
    port->packets.clear();
    its_stub.flash_encrypt_block("abcd", 0);
    EXPECT_EQ(requestOp(0), 0xD4 /* FLASH_ENCRYPT_DATA */);
}

// The word sent is the opposite of the argument: 0 asks for a reboot and 1 asks to stay in the
// loader. This holds for the plain and the compressed end alike.
TEST_F(FlashTest, RebootWords) {
    auto esp = stub();
    esp->flash_finish(true);
    esp->flash_finish(false);
    esp->flash_defl_finish(true);
    esp->flash_defl_finish(false);
    ASSERT_EQ(port->packets.size(), 4u);
    EXPECT_EQ(requestOp(0), 0x04 /* FLASH_END */);
    EXPECT_EQ(requestData(0), words({0}));
    EXPECT_EQ(requestData(1), words({1}));
    EXPECT_EQ(requestOp(2), 0x12 /* FLASH_DEFL_END */);
    EXPECT_EQ(requestData(2), words({0}));
    EXPECT_EQ(requestData(3), words({1}));
}

// On a ROM, a compressed finish without reboot ends before sending, whereas the stub in the test
// above does get an end command with word 1.
TEST_F(FlashTest, CompressedFinishOnRomWithoutRebootSendsNothing) {
    auto esp = esp32Rom();
    esp->flash_defl_finish(false);
    EXPECT_TRUE(port->packets.empty());
    esp->flash_defl_finish(true);
    ASSERT_EQ(port->packets.size(), 1u);
    EXPECT_EQ(requestData(0), words({0}));
}

struct RefusedCase {
    const char* function;
    std::function<void(ESPLoader&)> call;
};

class RefusedOnEsp8266Rom : public FlashTest, public ::testing::WithParamInterface<RefusedCase> {};

// The error names the called function, and the empty packet list shows that the check stands ahead
// of any traffic, so a refused call leaves the connection as it was.
TEST_P(RefusedOnEsp8266Rom, BeforeAnythingIsSent) {
    auto esp = rom();
    EXPECT_THROW_MSG(GetParam().call(*esp), NotImplementedInROMError,
                     std::string("ESP8266 ROM does not support function ") + GetParam().function + ".");
    EXPECT_TRUE(port->packets.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RefusedOnEsp8266Rom,
    ::testing::Values(RefusedCase{"flash_defl_begin", [](ESPLoader& e) { e.flash_defl_begin(1, 1, 0); }},
                      RefusedCase{"flash_defl_block", [](ESPLoader& e) { e.flash_defl_block("x", 0); }},
                      RefusedCase{"flash_defl_finish", [](ESPLoader& e) { e.flash_defl_finish(false); }},
                      RefusedCase{"flash_md5sum", [](ESPLoader& e) { e.flash_md5sum(0, 16); }},
                      RefusedCase{"erase_flash", [](ESPLoader& e) { e.erase_flash(); }},
                      // The guard comes before the alignment checks.
                      RefusedCase{"erase_region", [](ESPLoader& e) { e.erase_region(0x800, 0x1001); }}),
    [](const auto& info) { return std::string(info.param.function); });

// The region arguments are aligned, so the exception can come from nothing but the stub-only
// guard.
TEST_F(FlashTest, EraseOnlyOnStubEvenForEsp32Rom) {
    auto esp = esp32Rom();
    EXPECT_THROW(esp->erase_flash(), NotImplementedInROMError);
    EXPECT_THROW(esp->erase_region(0, 0x1000), NotImplementedInROMError);
    EXPECT_TRUE(port->packets.empty());
}

// A chip erase of a large flash takes minutes; the wait grows with the size
// the connection knows, up to the longest wait of any command.
TEST_F(FlashTest, EraseFlashWaitsForTheWholeChip) {
    struct Case {
        uint32_t flashSize;
        double timeout;
    };
    for (const Case& c :
         {Case{1u << 20, 120.0}, Case{4u << 20, 120.0}, Case{16u << 20, 240.0}, Case{32u << 20, 240.0}}) {
        SCOPED_TRACE(c.flashSize);
        port->packets.clear();
        port->readTimeoutsSet.clear();
        auto esp = stub();
        // This is how the connection learns the flash size. It sends a request of its own, so the
        // erase is packet 1, and the recorded time-outs are cleared once more to leave those of
        // the erase alone.
        esp->flash_set_parameters(c.flashSize);
        port->readTimeoutsSet.clear();
        esp->erase_flash();
        ASSERT_EQ(requestOp(1), 0xD0 /* ERASE_FLASH */);
        EXPECT_EQ(requestData(1), "");
        // The wait is 120 s for both 1 MB and 4 MB, and 240 s for both 16 MB and 32 MB, so it has
        // a floor as well as a ceiling.
        EXPECT_EQ(timeouts(), (std::vector<double>{c.timeout, 3.0}));
    }
}

// Both values must be multiples of 0x1000. The second call breaks both rules and must report the
// offset, which fixes the order of the checks. None of the refused calls sends a packet.
TEST_F(FlashTest, EraseRegionChecksOffsetThenSize) {
    auto esp = stub();
    EXPECT_THROW_MSG(esp->erase_region(0x800, 0x1000), FatalError,
                     "Offset to erase from must be a multiple of 4096");
    EXPECT_THROW_MSG(esp->erase_region(0x800, 0x1800), FatalError,
                     "Offset to erase from must be a multiple of 4096");
    EXPECT_THROW_MSG(esp->erase_region(0x1000, 0x1800), FatalError,
                     "Size of data to erase must be a multiple of 4096");
    EXPECT_TRUE(port->packets.empty());

    esp->erase_region(0x10000, 0x400000);
    EXPECT_EQ(requestOp(0), 0xD1 /* ERASE_REGION */);
    EXPECT_EQ(requestData(0), words({0x10000, 0x400000}));
    ASSERT_FALSE(timeouts().empty());
    // 0x400000 is 4,194,304 bytes, and at 30 s per 1,000,000 that makes 125.82912 s.
    EXPECT_NEAR(timeouts().front(), 125.829120, 1e-9);
}

// A stub answers with 16 raw bytes ahead of the status, which become 32 hex digits. The digest is
// scripted and not computed from flash contents. The wait is 8 s per 1,000,000 bytes: 4.194304 x 8
// = 33.554432 s.
TEST_F(FlashTest, Md5OfRawDigestIsLowerCaseHex) {
    special[ESPLoader::ESP_SPI_FLASH_MD5] = [this](const Bytes&) {
        port->queuePacket(
            response(ESPLoader::ESP_SPI_FLASH_MD5, 0, H("d41d8cd98f00b204e9800998ecf8427e") + okStatus()));
    };
    auto esp = stub();
    EXPECT_EQ(esp->flash_md5sum(0x1000, 4194304), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(requestData(0), words({0x1000, 4194304, 0, 0}));
    ASSERT_FALSE(timeouts().empty());
    EXPECT_NEAR(timeouts().front(), 33.554432, 1e-9);
}

// A 32-character result is taken as text already and returned without changing its case. A caller
// that compares digests must allow for capitals.
TEST_F(FlashTest, Md5AsTextComesBackAsItCame) {
    const Bytes text = "D41D8cd98f00b204e9800998ECF8427E";
    statusBytes = 4;
    special[ESPLoader::ESP_SPI_FLASH_MD5] = [this, text](const Bytes&) {
        port->queuePacket(response(ESPLoader::ESP_SPI_FLASH_MD5, 0, text + okStatus()));
    };
    auto esp = make<TestOnlyEsp32FamilyRom>();
    EXPECT_EQ(esp->flash_md5sum(0, 100), text);
    EXPECT_TRUE(timeouts().empty()); // 8 s per MB of 100 bytes is below 3 s
}

// The result length decides how a digest is read, so 0, 6 and 17 bytes all fail. The message shows
// the bytes in Python's notation: quote and backslash get a backslash, and unprintable bytes
// become \x and two hex digits.
TEST_F(FlashTest, Md5OfAnyOtherLengthIsRefused) {
    struct Case {
        Bytes result;
        const char* message;
    };
    const Case cases[] = {
        {Bytes(), "MD5Sum command returned unexpected result: b''"},
        {Bytes("ab\x01'\\\xff", 6), "MD5Sum command returned unexpected result: b'ab\\x01\\'\\\\\\xff'"},
        {Bytes(17, 'a'), "MD5Sum command returned unexpected result: b'aaaaaaaaaaaaaaaaa'"},
    };
    auto esp = stub();
    for (const Case& c : cases) {
        special[ESPLoader::ESP_SPI_FLASH_MD5] = [this, c](const Bytes&) {
            port->queuePacket(response(ESPLoader::ESP_SPI_FLASH_MD5, 0, c.result + okStatus()));
        };
        EXPECT_THROW_MSG(esp->flash_md5sum(0, 16), FatalError, c.message);
    }
}

struct FailureCase {
    uint8_t op;
    std::function<void(ESPLoader&)> call;
    const char* message;
};

class FlashFailure : public FlashTest, public ::testing::WithParamInterface<FailureCase> {};

// The status 01 06 means failure by its first byte, and both bytes appear in the message as
// "0106".
TEST_P(FlashFailure, NamesTheOperation) {
    failWith(GetParam().op, H("01 06"));
    auto esp = stub();
    EXPECT_THROW_MSG(GetParam().call(*esp), FatalError, GetParam().message);
}

// Block commands also name the sequence number, in decimal: 18 would read 12 if it were printed in
// hex.
INSTANTIATE_TEST_SUITE_P(
    Operations, FlashFailure,
    ::testing::Values(FailureCase{0x02, [](ESPLoader& e) { e.flash_begin(1, 0); },
                                  "Failed to enter Flash download mode (result was 0106)"},
                      FailureCase{0x03, [](ESPLoader& e) { e.flash_block("x", 3); },
                                  "Failed to write to target Flash after seq 3 (result was 0106)"},
                      FailureCase{0xD4, [](ESPLoader& e) { e.flash_encrypt_block("x", 4); },
                                  "Failed to Write encrypted to target Flash after seq 4 (result was 0106)"},
                      FailureCase{0x04, [](ESPLoader& e) { e.flash_finish(); },
                                  "Failed to leave Flash mode (result was 0106)"},
                      FailureCase{0x10, [](ESPLoader& e) { e.flash_defl_begin(1, 1, 0); },
                                  "Failed to enter compressed flash mode (result was 0106)"},
                      FailureCase{0x11, [](ESPLoader& e) { e.flash_defl_block("x", 18); },
                                  "Failed to write compressed data to flash after seq 18 (result was 0106)"},
                      FailureCase{0x12, [](ESPLoader& e) { e.flash_defl_finish(); },
                                  "Failed to leave compressed flash mode (result was 0106)"},
                      FailureCase{0x13, [](ESPLoader& e) { e.flash_md5sum(0, 1); },
                                  "Failed to calculate md5sum (result was 0106)"},
                      FailureCase{0xD0, [](ESPLoader& e) { e.erase_flash(); },
                                  "Failed to erase flash (result was 0106)"},
                      FailureCase{0xD1, [](ESPLoader& e) { e.erase_region(0, 0x1000); },
                                  "Failed to erase region (result was 0106)"}),
    [](const auto& info) { return strformat("Op%02x", info.param.op); });

// The attach takes a single word on a stub. The parameters are an id of 0, the total size, then
// the block, sector and page sizes (64 KiB, 4 KiB, 256 bytes) and a status mask.
TEST_F(FlashTest, SpiAttachAndParametersOnAStub) {
    auto esp = stub();
    esp->flash_spi_attach(1);
    esp->flash_set_parameters(4194304);
    ASSERT_EQ(port->packets.size(), 2u);
    EXPECT_EQ(requestOp(0), 0x0D /* SPI_ATTACH */);
    EXPECT_EQ(requestData(0), words({1}));
    EXPECT_EQ(requestOp(1), 0x0B /* SPI_SET_PARAMS */);
    EXPECT_EQ(requestData(1), words({0, 0x400000, 0x10000, 0x1000, 0x100, 0xFFFF}));
}

// The ROM form is one word longer than the stub's, and the extra word is zero. Both must be sent
// even if the attach argument itself is 0.
TEST_F(FlashTest, SpiAttachOnAnEsp32RomCarriesTheLegacyFlagBytes) {
    auto esp = esp32Rom();
    esp->flash_spi_attach(0);
    EXPECT_EQ(requestData(0), words({0, 0}));
}

} // namespace
