// SPI flash access: user commands through each chip's SPI controller (on
// the virtual board's register log), JEDEC ID and status registers, read-back
// through the stub (frames, acknowledgements, progress, digest) and through
// the ROM, security info, and flash size names.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "FamilyBoard.h"
#include "LinkFixture.h"
#include "romlink/chips/ESP32.h"
#include "romlink/chips/ESP32C3.h"
#include "romlink/chips/ESP32S2.h"
#include "romlink/chips/ESP32S3BETA2.h"
#include "romlink/chips/ESP8266.h"

using namespace romlink;
using namespace romtest;

namespace {

// Gives the 16 raw digest bytes, the form in which the scripted stub sends them, not hex text.
Bytes md5Of(const Bytes& data) {
    QByteArray d = QCryptographicHash::hash(QByteArray(data.data(), static_cast<int>(data.size())),
                                            QCryptographicHash::Md5);
    return Bytes(d.constData(), static_cast<std::size_t>(d.size()));
}

// Repeatable filler that depends only on position and seed: with seed 1 it starts 0, 4, 7, 11,
// from 1, 32, 63 and 94 shifted right by three. Another seed shifts the sequence.
Bytes pattern(std::size_t n, int seed = 1) {
    Bytes out(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) >> 3);
    return out;
}

// Takes the highest byte first, so 00 10 00 00 gives 0x1000. The cast to uint8_t stops a char of
// 0x80 or more from being sign-extended into the higher bytes, and at() throws if fewer than four
// bytes are left.
uint32_t le32(const Bytes& b, std::size_t at = 0) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b.at(at + static_cast<std::size_t>(i)));
    return v;
}

// ---------------------------------------------------------------- stub read, scripted

// A scripted ESP32 stub serving one flash read: answers the command, then
// sends the next frame of `frames` after each acknowledgement, then `digest`.
class StubReadTest : public LinkTest {
protected:
    std::vector<Bytes> frames;
    Bytes digest;
    // Acknowledgements in order of arrival. Each holds the total number of bytes received so far,
    // not the size of the last frame.
    std::vector<uint32_t> acks;
    // The payload of the read command, without its 8-byte header.
    Bytes readRequest;

    // Hooks the script to the port and returns a stub loader on it. The script looks at frames and
    // digest only while a read is running, so a test must fill them before read_flash.
    std::unique_ptr<ESP32StubLoader> stub() {
        port->onPacket = [this](const Bytes& p) {
            // Length tells the two kinds of packet apart: an acknowledgement is a bare 32-bit
            // word, while a command has at least its 8-byte header.
            if (p.size() == 4) {
                acks.push_back(le32(p));
                sendNext();
                return;
            }
            const auto op = static_cast<uint8_t>(p.at(1));
            // Zero bytes report success. The answer is queued before the first frame because the
            // loader expects the command's answer ahead of the data.
            port->queuePacket(response(op, 0, Bytes(op == ESPLoader::ESP_READ_FLASH ? 2 : 4, '\0')));
            if (op == ESPLoader::ESP_READ_FLASH) {
                readRequest = p.substr(8);
                sendNext();
            }
        };
        auto rom = make<ESP32ROM>();
        auto loader = std::make_unique<ESP32StubLoader>(*rom);
        // Drops whatever was sent up to here, so tests that look at the packets see only their
        // own.
        port->packets.clear();
        return loader;
    }

    // One step of the script per call. With three frames, the command and the first two
    // acknowledgements send the frames, the third acknowledgement sends the digest, and a further
    // call sends nothing because next_ has moved past frames.size().
    void sendNext() {
        if (next_ < frames.size())
            port->queuePacket(frames[next_++]);
        else if (next_++ == frames.size())
            port->queuePacket(digest);
    }

private:
    // Not reset between reads, so one fixture can serve one flash read.
    std::size_t next_ = 0;
};

TEST_F(StubReadTest, FramesAcknowledgementsProgressAndDigest) {
    const Bytes data = pattern(0x2800);
    // 0x2800 bytes make two full blocks of 0x1000 and a last one of 0x800, so the short final
    // frame is covered as well.
    frames = {data.substr(0, 0x1000), data.substr(0x1000, 0x1000), data.substr(0x2000, 0x800)};
    digest = md5Of(data);
    auto esp = stub();
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    Bytes got = esp->read_flash(0x10000, 0x2800,
                                [&](uint32_t done, uint32_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(got, data);
    // The request starts with the address and the length; its third word, 0x1000, is the block
    // size that the frames above keep to.
    EXPECT_EQ(readRequest, words({0x10000, 0x2800, 0x1000, 64}));
    EXPECT_EQ(acks, (std::vector<uint32_t>{0x1000, 0x2000, 0x2800}));
    // Progress is reported once per frame and once more at the end, so the final pair appears
    // twice.
    EXPECT_EQ(progress, (std::vector<std::pair<uint32_t, uint32_t>>{
                            {0x1000, 0x2800}, {0x2000, 0x2800}, {0x2800, 0x2800}, {0x2800, 0x2800}}));
}

struct BadReadCase {
    const char* name;
    // Sizes of the frames to serve, in order; they need not add up to the 0x2800 bytes asked for.
    std::vector<uint32_t> frameSizes;
    int digestChange; // 0: right digest, 1: wrong digest, 2: short digest
    const char* message;
    // Frames the host accepted before it gave up; the frame that causes the error must not be
    // acknowledged.
    std::size_t acksSent;
};

// Test names and failures show the case name, not its bytes.
inline void PrintTo(const BadReadCase& c, std::ostream* os) {
    *os << c.name;
}

class StubReadFailure : public StubReadTest, public ::testing::WithParamInterface<BadReadCase> {};

TEST_P(StubReadFailure, IsAFatalErrorWithoutOverrun) {
    const Bytes data = pattern(0x2800);
    std::size_t at = 0;
    for (uint32_t size : GetParam().frameSizes) {
        // A frame that runs past the data is filled up with 'x'. For the third frame of
        // LongerThanWhatIsDue, at is 0x2000 and size 0x1000: substr yields the last 0x800 bytes
        // and the filler adds 0x800 more.
        frames.push_back(data.substr(at, size) +
                         Bytes(at + size > data.size() ? at + size - data.size() : 0, 'x'));
        at += size;
    }
    digest = md5Of(data);
    // One flipped bit keeps the digest at 16 bytes, so the comparison must catch it and not the
    // length check.
    if (GetParam().digestChange == 1)
        digest[3] ^= 0x40;
    if (GetParam().digestChange == 2)
        digest = H("01 02");
    auto esp = stub();
    std::string message = GetParam().message;
    // The expected text depends on the data's digest, so it is built here and the case leaves its
    // message empty. "expected" names what the stub sent, "got" what the host worked out from the
    // received bytes.
    if (GetParam().digestChange == 1) {
        std::string right = hexify(md5Of(data));
        std::string wrong = hexify(digest);
        message = "Digest mismatch: expected " + wrong + ", got " + right;
    }
    EXPECT_THROW_MSG(esp->read_flash(0, 0x2800), FatalError, message);
    EXPECT_EQ(acks.size(), GetParam().acksSent);
}

// The size due is 0x1000 or what is left, whichever is less. After one block 0x1800 bytes remain,
// so a frame of 0x800 is too short; after two blocks 0x800 remain, so 0x1000 is too long. In the
// digest cases the three frames are good and acknowledged, and only the closing packet is wrong.
INSTANTIATE_TEST_SUITE_P(
    Frames, StubReadFailure,
    ::testing::Values(BadReadCase{"ShortFrameWhileMoreIsDue",
                                  {0x1000, 0x800},
                                  0,
                                  "Corrupt data, expected 0x1000 bytes but received 0x800 bytes",
                                  1},
                      BadReadCase{"LongerThanWhatIsDue",
                                  {0x1000, 0x1000, 0x1000},
                                  0,
                                  "Corrupt data, expected 0x800 bytes but received 0x1000 bytes",
                                  2},
                      BadReadCase{"OversizedFrame",
                                  {0x1800},
                                  0,
                                  "Corrupt data, expected 0x1000 bytes but received 0x1800 bytes",
                                  0},
                      BadReadCase{"WrongDigest", {0x1000, 0x1000, 0x800}, 1, "", 3},
                      BadReadCase{
                          "ShortDigest", {0x1000, 0x1000, 0x800}, 2, "Expected digest, got: 0102", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StubReadTest, RefusesEmptyReadsAndReadsPastTheFlashBeforeSending) {
    auto esp = stub();
    // Tells the loader that the flash is 1 MiB, the bound checked below. This sends a command of
    // its own, hence the clearing of the packets after it.
    esp->flash_set_parameters(0x100000);
    port->packets.clear();
    EXPECT_THROW_MSG(esp->read_flash(0, 0), FatalError,
                     "Nothing to read: the length of a flash read must be above 0.");
    // 0xFF000 + 0x1001 is 0x100001, a single byte past the end.
    EXPECT_THROW_MSG(
        esp->read_flash(0xFF000, 0x1001), FatalError,
        "Cannot read 0x1001 bytes at 0x000ff000: the flash ends at 0x00100000. Read within the flash size.");
    // In 32 bits this sum would come out as 0x1000 and look well inside the flash.
    EXPECT_THROW(esp->read_flash(0xFFFFF000, 0x2000), FatalError); // no wrap-around
    EXPECT_TRUE(port->packets.empty());
}

// ---------------------------------------------------------------- scripted commands

TEST_F(LinkTest, SpiCommandLimitsTouchNoRegister) {
    // The arguments go one step over each limit: 33 bits, 65 bytes, a 9-bit value for one status
    // byte, and a fourth status register. The empty packet list below shows that they are refused
    // before the first register access.
    auto esp = make<ESP32ROM>();
    EXPECT_THROW_MSG(esp->run_spiflash_command(0x9F, {}, 33), FatalError,
                     "Reading more than 32 bits back from a SPI flash operation is unsupported");
    EXPECT_THROW_MSG(esp->run_spiflash_command(0x02, Bytes(65, 'a')), FatalError,
                     "Writing more than 64 bytes of data with one SPI command is unsupported");
    EXPECT_THROW_MSG(esp->write_status(0x1FF, 1), FatalError,
                     "Status value 0x1ff does not fit in 1 status byte(s).");
    EXPECT_THROW(esp->read_status(4), FatalError);
    EXPECT_TRUE(port->packets.empty());

    // The plain base class knows no SPI controller. flash_id works through run_spiflash_command,
    // so the error names that function and not the one called.
    ESPLoader plain(port, 115200, false, context());
    EXPECT_THROW_MSG(plain.flash_id(), NotSupportedError,
                     "Function run_spiflash_command is not supported for Espressif device.");
}

TEST_F(LinkTest, SetParametersAttachAndSecurityInfoPayloads) {
    // Four zero bytes serve as the ROM's status; the stub's answers further down end in two. With
    // the wrong count, status bytes would be taken for data or the other way round.
    answerEvery(0, Bytes(4, '\0'));
    auto rom = make<ESP32ROM>();
    rom->flash_set_parameters(4194304);
    rom->flash_spi_attach(1);
    EXPECT_EQ(requestOp(0), 0x0B /* SPI_SET_PARAMS */);
    // Only the size comes from the argument, 4194304 being 0x400000. The words after it are fixed:
    // a 64 KiB block, a 4 KiB sector and a 256-byte page, then the status mask.
    EXPECT_EQ(requestData(0), words({0, 0x400000, 0x10000, 0x1000, 0x100, 0xFFFF}));
    EXPECT_EQ(requestData(1), words({1, 0}));

    answerEvery(0, Bytes(2, '\0'));
    ESP32StubLoader stub(*rom);
    // Starts the request numbering afresh: index 0 is now the stub's attach and index 1 its
    // security request.
    port->packets.clear();
    stub.flash_spi_attach(0x1234567);
    EXPECT_EQ(requestData(0), words({0x1234567}));

    // Twelve bytes of information: four of flags with the low byte first, one count and seven key
    // purposes, followed by the two status bytes.
    answerEvery(0, H("78 56 34 12 03 01 02 03 04 05 06 07") + Bytes(2, '\0'));
    SecurityInfo info = stub.get_security_info();
    EXPECT_EQ(requestOp(1), 0x14 /* GET_SECURITY_INFO */);
    EXPECT_TRUE(requestData(1).empty());
    EXPECT_EQ(info.flags, 0x12345678u);
    EXPECT_EQ(info.flash_crypt_cnt, 3);
    EXPECT_EQ(info.key_purposes, (std::array<uint8_t, 7>{1, 2, 3, 4, 5, 6, 7}));

    // A short answer must be an error; otherwise the missing fields would be read from beyond the
    // data.
    answerEvery(0, H("01 02 03") + Bytes(2, '\0'));
    EXPECT_THROW_MSG(stub.get_security_info(), FatalError,
                     "Security info answer holds 3 bytes instead of 12.");
}

// The capacity byte is the power of two of the size in bytes: 0x12 is 18, and 2^18 is 262144, or
// 256KB; 0x16 gives 4MB.
TEST(FlashSizes, NamesFromTheJedecCapacityByte) {
    const std::pair<int, const char*> rows[] = {{0x12, "256KB"}, {0x13, "512KB"}, {0x14, "1MB"},
                                                {0x15, "2MB"},   {0x16, "4MB"},   {0x17, "8MB"},
                                                {0x18, "16MB"}};
    for (const auto& [code, name] : rows)
        EXPECT_EQ(detected_flash_size_name(static_cast<uint8_t>(code)), std::optional<std::string>(name));
    // 0x11 and 0x19 lie just outside the table, while 0x00 and 0xFF are what a data line stuck low
    // or high would give.
    for (int code : {0x00, 0x11, 0x19, 0xFF})
        EXPECT_FALSE(detected_flash_size_name(static_cast<uint8_t>(code))) << code;
    EXPECT_EQ(flash_size_description(0x16), "4MB");
    EXPECT_EQ(flash_size_description(0x19), "unknown (0x19)");
    EXPECT_EQ(flash_size_description(0xFF), "unknown (0xff)");
}

// Text after the unit, as in 2MB-c1, does not change the size. A sign, a space or missing digits
// make the name unknown, and so does a number too large to be a flash size.
TEST(FlashSizes, BytesOfASizeName) {
    const std::pair<const char*, uint64_t> rows[] = {
        {"4MB", 4194304}, {"512KB", 524288}, {"2MB-c1", 2097152}, {"16MB", 16777216}, {"256KB", 262144}};
    for (const auto& [name, bytes] : rows)
        EXPECT_EQ(flash_size_bytes(name), bytes) << name;
    for (const char* bad : {"keep", "MB", "xMB", "-1MB", "4 MB", "99999999999MB"})
        EXPECT_THROW_MSG(flash_size_bytes(bad), FatalError, std::string("Unknown size ") + bad);
}

// The same size argument is read against the family's own table: 2MB-c1 is known on the ESP8266
// and refused on the ESP32, where the error lists what is accepted.
TEST_F(LinkTest, FlashSizeArgumentPerFamily) {
    auto esp8266 = make<ESP8266ROM>();
    auto esp32 = make<ESP32ROM>();
    EXPECT_EQ(esp8266->parse_flash_size_arg("2MB-c1"), 0x50);
    EXPECT_EQ(esp32->parse_flash_size_arg("8MB"), 0x30);
    EXPECT_THROW_MSG(esp32->parse_flash_size_arg("2MB-c1"), FatalError,
                     "Flash size '2MB-c1' is not supported by this chip type. Supported sizes: 1MB, 2MB, "
                     "4MB, 8MB, 16MB, 32MB, "
                     "64MB, 128MB");
}

// On a ROM loader read_flash goes over to read_flash_slow, which is the name the error gives. The
// refusal comes before a command is sent.
TEST_F(LinkTest, Esp8266RomHasNoFlashRead) {
    auto rom = make<ESP8266ROM>();
    EXPECT_THROW_MSG(rom->read_flash(0, 16), NotImplementedInROMError,
                     "ESP8266 ROM does not support function read_flash_slow.");
    EXPECT_TRUE(port->packets.empty());
}

// ---------------------------------------------------------------- virtual board

using vchip::RegisterWrite;

struct SpiLayoutCase {
    const char* name;
    vchip::Config config;
    // flash_id's writes: the length register(s), USR, USR2, W0, CMD, then USR and USR2 restored.
    std::vector<RegisterWrite> writes;
};

// Test names and failures show the case name, not its bytes.
inline void PrintTo(const SpiLayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// A write mask with all 32 bits set: the whole register is replaced.
constexpr uint32_t M = 0xFFFFFFFF;

class SpiRegisters : public FamilyBoard, public ::testing::WithParamInterface<SpiLayoutCase> {};

TEST_P(SpiRegisters, FlashIdWritesTheChipsControllerRegisters) {
    boot(GetParam().config);
    LoaderPtr rom = detect();
    rom->flash_spi_attach(0);
    // Taken after detection and attaching, so the register writes of those steps are cut off below
    // and only flash_id's remain.
    const std::size_t before = chip->registerWrites().size();
    // The flash answers EF 40 16 and the first byte ends up lowest. The top one, 0x16, is the
    // capacity byte, here 4MB.
    EXPECT_EQ(rom->flash_id(), 0x1640EFu);
    std::vector<RegisterWrite> writes = chip->registerWrites();
    writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(writes, GetParam().writes);
}

// Length fields hold the bit count less one: 24 bits of answer give 23, which the ESP8266 keeps
// from bit 8 of a shared register, so 0x1700. USR 0x90000000 sets bit 31 for a command phase and
// bit 28 for reading. USR2 0x7000009F is an 8-bit command, 7 in the top four bits, with opcode 9F.
// Bit 18 of CMD, 0x40000, starts the transfer. The chips differ in base address and offsets, not
// in these steps.
INSTANTIATE_TEST_SUITE_P(Chips, SpiRegisters,
                         ::testing::Values(SpiLayoutCase{"Esp8266",
                                                         vchip::Config::esp8266(),
                                                         {{0x60000220, 0x1700, M},
                                                          {0x6000021C, 0x90000000, M},
                                                          {0x60000224, 0x7000009F, M},
                                                          {0x60000240, 0, M},
                                                          {0x60000200, 0x40000, M},
                                                          {0x6000021C, 0, M},
                                                          {0x60000224, 0, M}}},
                                           SpiLayoutCase{"Esp32",
                                                         vchip::Config::esp32(),
                                                         {{0x3FF4202C, 23, M},
                                                          {0x3FF4201C, 0x90000000, M},
                                                          {0x3FF42024, 0x7000009F, M},
                                                          {0x3FF42080, 0, M},
                                                          {0x3FF42000, 0x40000, M},
                                                          {0x3FF4201C, 0, M},
                                                          {0x3FF42024, 0, M}}},
                                           SpiLayoutCase{"Esp32S2",
                                                         vchip::Config::esp32s2(),
                                                         {{0x3F402028, 23, M},
                                                          {0x3F402018, 0x90000000, M},
                                                          {0x3F402020, 0x7000009F, M},
                                                          {0x3F402058, 0, M},
                                                          {0x3F402000, 0x40000, M},
                                                          {0x3F402018, 0, M},
                                                          {0x3F402020, 0, M}}},
                                           SpiLayoutCase{"Esp32S3Beta2",
                                                         vchip::Config::esp32s3beta2(),
                                                         {{0x60002028, 23, M},
                                                          {0x60002018, 0x90000000, M},
                                                          {0x60002020, 0x7000009F, M},
                                                          {0x60002058, 0, M},
                                                          {0x60002000, 0x40000, M},
                                                          {0x60002018, 0, M},
                                                          {0x60002020, 0, M}}},
                                           SpiLayoutCase{"Esp32C3",
                                                         vchip::Config::esp32c3(),
                                                         {{0x60002028, 23, M},
                                                          {0x60002018, 0x90000000, M},
                                                          {0x60002020, 0x7000009F, M},
                                                          {0x60002058, 0, M},
                                                          {0x60002000, 0x40000, M},
                                                          {0x60002018, 0, M},
                                                          {0x60002020, 0, M}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FamilyBoard, DataWordsAndRestoredUserRegisters) {
    vchip::Config config = vchip::Config::esp32();
    // Values other than zero make a true restore distinguishable from registers that are merely
    // cleared.
    config.registers[0x3FF4201C] = 0x00000044; // USR and USR2 as the ROM left them
    config.registers[0x3FF42024] = 0x70000003;
    boot(config);
    LoaderPtr rom = detect();
    rom->flash_spi_attach(0);
    const std::size_t before = chip->registerWrites().size();
    rom->run_spiflash_command(0x42, H("11 22 33 44 55"));
    std::vector<RegisterWrite> writes = chip->registerWrites();
    writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(before));
    // Five bytes are 40 bits, hence 39 in the length register for sent data, and USR has bit 27
    // for sending in place of bit 28. The data is packed with the low byte first, so 11 22 33 44
    // becomes 0x44332211, and the lone 55 is filled up with zeros to a whole word.
    EXPECT_EQ(writes, (std::vector<RegisterWrite>{{0x3FF42028, 39, M},
                                                  {0x3FF4201C, 0x88000000, M},
                                                  {0x3FF42024, 0x70000042, M},
                                                  {0x3FF42080, 0x44332211, M},
                                                  {0x3FF42084, 0x00000055, M},
                                                  {0x3FF42000, 0x40000, M},
                                                  {0x3FF4201C, 0x00000044, M},
                                                  {0x3FF42024, 0x70000003, M}}));
    // Stops the test here if no command reached the flash, since back() on an empty log is
    // undefined. The check after it shows that the zero filler was not sent.
    ASSERT_FALSE(chip->spiCommands().empty());
    EXPECT_EQ(chip->spiCommands().back().mosi, H("11 22 33 44 55"));
}

TEST_F(FamilyBoard, StuckControllerFailsAfterTenPolls) {
    vchip::Config config = vchip::Config::esp32();
    config.faults.spiNeverCompletes = true;
    boot(config);
    LoaderPtr rom = detect();
    // Detection reads registers too, so its reads are counted first and subtracted below.
    const int readsBefore = chip->commandCount(ESPLoader::ESP_READ_REG);
    EXPECT_THROW_MSG(rom->flash_id(), FatalError, "SPI command did not complete in time");
    // USR and USR2 first, then ten polls of CMD; nothing restored.
    EXPECT_EQ(chip->commandCount(ESPLoader::ESP_READ_REG) - readsBefore, 12);
    // The start of the command is the last write, so the failure leaves USR and USR2 as the
    // command set them.
    EXPECT_EQ(chip->registerWrites().back(), (RegisterWrite{0x3FF42000, 0x40000, M}));

    // Without an answer about its size the flash is still read, unchecked.
    chip->storeFlash(0, Bytes("flash bytes", 11));
    EXPECT_EQ(rom->read_flash(0, 11), Bytes("flash bytes", 11));
}

TEST_F(FamilyBoard, StatusRegistersThroughEachCommandSequence) {
    boot(vchip::Config::esp32c3());
    LoaderPtr rom = detect();
    rom->flash_spi_attach(0);
    // Lists the opcodes the flash received from the given log position on, so a sequence can be
    // checked apart from earlier ones.
    auto commandsSince = [this](std::size_t from) {
        std::vector<int> out;
        auto log = chip->spiCommands();
        for (std::size_t i = from; i < log.size(); ++i)
            out.push_back(log[i].command);
        return out;
    };

    std::size_t at = chip->spiCommands().size();
    rom->write_status(0x021C, 2);
    // Flash chips differ: some take both status bytes with 01, others want the second register
    // written by 31. A two-byte write therefore sends both forms. An enable, 50, stands before
    // each of the writes because it holds for one write only, and 04 withdraws write permission at
    // the end.
    EXPECT_EQ(commandsSince(at), (std::vector<int>{0x50, 0x01, 0x50, 0x01, 0x50, 0x31, 0x04}));
    // Low byte first: 0x021C goes out as 1C 02 in the combined form, and its high byte 02 alone
    // with command 31.
    EXPECT_EQ(chip->spiCommands()[at + 1].mosi, H("1c 02"));
    EXPECT_EQ(chip->spiCommands()[at + 5].mosi, H("02"));
    EXPECT_EQ(chip->flashStatus(), 0x021Cu);

    at = chip->spiCommands().size();
    EXPECT_EQ(rom->read_status(2), 0x021Cu);
    // 05 reads the low byte 1C and 35 the next one, 02, which are put together as 0x021C.
    EXPECT_EQ(commandsSince(at), (std::vector<int>{0x05, 0x35}));

    at = chip->spiCommands().size();
    rom->write_status(0x1C, 1, /*set_non_volatile=*/true);
    // For a lasting change the enable is 06 instead of 50, which covers only the volatile copy of
    // the status bits.
    EXPECT_EQ(commandsSince(at), (std::vector<int>{0x06, 0x01, 0x04}));

    at = chip->spiCommands().size();
    rom->write_status(0x40021C, 3);
    // With three bytes the registers are written singly: 1C by 01, 02 by 31 and 40 by 11. The
    // combined two-byte form is not sent here.
    EXPECT_EQ(commandsSince(at), (std::vector<int>{0x50, 0x01, 0x50, 0x31, 0x50, 0x11, 0x04}));
    at = chip->spiCommands().size();
    EXPECT_EQ(rom->read_status(3), 0x40021Cu);
    EXPECT_EQ(commandsSince(at), (std::vector<int>{0x05, 0x35, 0x15}));
    // Zero registers is a valid request that yields 0, whereas four are refused.
    EXPECT_EQ(rom->read_status(0), 0u);
}

TEST_F(FamilyBoard, ReadBackThroughTheStubMatchesTheFlash) {
    // The flash is made 2 MiB so that the size bound checked at the end lies at 0x200000.
    boot(vchip::Config::esp32(vchip::esp32pkg::D0WD, 3, 2u << 20));
    // 0x12345 bytes are 18 full blocks of 0x1000 and a rest of 0x345, so the last frame is a short
    // one.
    const Bytes image = pattern(0x12345, 7);
    chip->storeFlash(0x1000, image);
    LoaderPtr stub = detect()->run_stub();
    std::vector<uint32_t> reports;
    EXPECT_EQ(stub->read_flash(0x1000, 0x12345, [&](uint32_t done, uint32_t) { reports.push_back(done); }),
              image);
    EXPECT_EQ(reports.back(), 0x12345u);
    // The last two reports are equal: one for the final frame, one when the read is complete.
    EXPECT_EQ(reports.at(reports.size() - 2), 0x12345u);
    EXPECT_EQ(reports.front(), 0x1000u);
    // The capacity byte of the flash ID (2 MB) bounds the read.
    const int before = chip->commandCount(ESPLoader::ESP_READ_FLASH);
    // 0x1FF000 + 0x2000 is 0x201000, past the end at 0x200000. The unchanged command count shows
    // that the refusal came before the stub was asked.
    EXPECT_THROW(stub->read_flash(0x1FF000, 0x2000), FatalError);
    EXPECT_EQ(chip->commandCount(ESPLoader::ESP_READ_FLASH), before);
    // A read that ends exactly at the end of the flash is still allowed.
    EXPECT_EQ(stub->read_flash(0x1FF000, 0x1000), chip->flash(0x1FF000, 0x1000));
}

TEST_F(FamilyBoard, ReadBackThroughTheRomInSmallBlocks) {
    boot(vchip::Config::esp32s3beta2());
    const Bytes image = pattern(300, 3);
    chip->storeFlash(0x8000, image);
    LoaderPtr rom = detect();
    rom->flash_spi_attach(0);
    EXPECT_EQ(rom->read_flash(0x8000, 300), image);
    // The ROM's slow read gives up to 64 bytes per command, so 300 bytes need four full blocks and
    // one of 44.
    EXPECT_EQ(chip->commandCount(ESPLoader::ESP_READ_FLASH_SLOW), 5);
}

// The ESP32-S2's ROM answers the command; the older ESP32's does not know it, and the loader must
// report that as an unsupported command and not as empty information.
TEST_F(FamilyBoard, SecurityInfoFromTheNewerRomsOnly) {
    boot(vchip::Config::esp32s2());
    SecurityInfo info = detect()->get_security_info();
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.flash_crypt_cnt, 0);

    boot(vchip::Config::esp32());
    LoaderPtr esp32 = detect();
    EXPECT_THROW(esp32->get_security_info(), UnsupportedCommandError);
}

} // namespace
