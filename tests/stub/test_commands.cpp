// The stub's commands, case by case, against the host build of the core,
// against the LX106 and RV32 builds under QEMU and against both builds on the
// virtual board's own cores: the same table for all.
#include "StubWire.h"

using namespace stubtest;

namespace {

// A new value needs a branch in SetUp, a name in buildName and an entry in the instantiation
// below. The last branch of SetUp takes whatever is not Lx106Qemu for the RV32 build under QEMU.
enum class Build { Host, Lx106Qemu, Rv32Qemu, Rv32Core, Lx106Core };

class StubCommands : public ::testing::TestWithParam<Build> {
protected:
    // Runs before each test, so each one gets its own port and stub and no write left open by
    // another. A skip or a failed assertion in here keeps the test body from running.
    void SetUp() override {
        if (GetParam() == Build::Host) {
            wire = std::make_unique<StubWire>(std::make_shared<CorePort>());
        } else if (GetParam() == Build::Lx106Core) {
            if (lx106TestElf().empty())
                GTEST_SKIP() << "no LX106 cross build in this build";
            wire = std::make_unique<StubWire>(std::make_shared<Lx106Port>(lx106TestElf()));
        } else if (GetParam() == Build::Rv32Core) {
            if (rv32TestElf().empty())
                GTEST_SKIP() << "no RV32 cross build in this build";
            wire = std::make_unique<StubWire>(std::make_shared<IssPort>(rv32TestElf()));
        } else {
            const auto command = GetParam() == Build::Lx106Qemu ? lx106QemuCommand() : rv32QemuCommand();
            if (command.empty())
                GTEST_SKIP() << "no cross build or no QEMU for this core in this build";
            wire = std::make_unique<StubWire>(std::make_shared<QemuPort>(command));
        }
        // The greeting has to be taken before the first command. Its four bytes are fewer than the
        // eight answer() requires, so left in place it would make that command look unanswered.
        auto greeting = wire->frame();
        ASSERT_TRUE(greeting) << "no greeting";
        ASSERT_EQ(*greeting, "OHAI");
    }
    std::unique_ptr<StubWire> wire;
};

// Test names may hold only letters, digits and underscores and must differ from each other, so
// each build has its own spelling here.
std::string buildName(const ::testing::TestParamInfo<Build>& info) {
    switch (info.param) {
    case Build::Host:
        return "HostBuild";
    case Build::Lx106Qemu:
        return "Lx106UnderQemu";
    case Build::Rv32Qemu:
        return "Rv32UnderQemu";
    case Build::Lx106Core:
        return "Lx106OnVirtualCore";
    case Build::Rv32Core:
        break;
    }
    return "Rv32InOurCore";
}

TEST_P(StubCommands, UnknownCommandGetsOpcodeZeroAndStatus0105) {
    for (uint8_t op : {0x01, 0x14, 0x55, 0xD4, 0xFF}) {
        // The reply carries opcode 0 instead of the one sent. A missing reply would show as 0xFF
        // from command(), so it can't pass for this refusal.
        Answer a = wire->command(op, u32(7));
        EXPECT_EQ(a.opcode, 0) << int(op);
        EXPECT_EQ(a.data, Bytes("\x01\x05", 2)) << int(op);
    }
    // and the stub goes on
    EXPECT_TRUE(wire->command(0x0A, u32(0x60000078)).ok());
}

TEST_P(StubCommands, RegistersAndTheirMasks) {
    EXPECT_TRUE(wire->command(0x09, words({0x3FF00050, 0x12345678, 0xFFFFFFFF, 0})).ok());
    // Only the bits in the mask change: 0x12345678 keeps 0x12340078, and 0xAB00 under the mask
    // 0xFF00 makes it 0x1234AB78. The request holds two groups of four words, so it also shows
    // that several writes fit in one command.
    EXPECT_TRUE(wire->command(0x09, words({0x3FF00050, 0xAB00, 0xFF00, 0, 0x60000078, 0, 0, 10})).ok());
    Answer a = wire->command(0x0A, u32(0x3FF00050));
    EXPECT_EQ(a.opcode, 0x0A);
    EXPECT_EQ(a.value, 0x1234AB78u);
    // The length is given because the text starts with a zero byte and would otherwise make an
    // empty string.
    EXPECT_EQ(a.data, Bytes("\0\0", 2));
    // A group is 16 bytes, so 12 is refused, as is a read request of 5 bytes where one word is 4.
    EXPECT_EQ(wire->command(0x09, Bytes(12, '\0')).status(), Bytes("\x01\xC0", 2)); // not whole groups
    EXPECT_EQ(wire->command(0x0A, Bytes(5, '\0')).status(), Bytes("\x01\xC0", 2));
}

// Compressed streams cut at every kind of place: with one-byte blocks every
// boundary falls somewhere, also inside a dynamic block's code tables, a
// Huffman code, a length/distance pair and the trailer.
TEST_P(StubCommands, CompressedWritesSplitAnywhere) {
    const Bytes image = realisticImage(12000, 5);
    struct Case {
        const char* what;
        Bytes z;
        uint32_t blockSize;
    } cases[] = {
        {"dynamic, 1-byte blocks", zlibOf(image), 1},
        {"dynamic, 5-byte blocks", zlibOf(image), 5},
        {"fixed codes, 0x61-byte blocks", zlibOf(image, 9, Z_FIXED), 0x61},
        {"stored, 0x333-byte blocks", zlibOf(image, 0), 0x333},
        {"run lengths, 0x1003-byte blocks", zlibOf(image, 9, Z_RLE), 0x1003},
    };
    uint32_t offset = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(wire->compressedWrite(image, offset, c.z, c.blockSize).ok()) << c.what;
        EXPECT_EQ(wire->digest(offset, 12000), md5Of(image)) << c.what;
        // Each case gets an area of its own. All of them write the same image, so at a shared
        // address the data of an earlier case could hide a failed write. The 12000 bytes end below
        // 0x3000, inside the 0x4000 step.
        offset += 0x4000;
    }
}

// A small input block must be able to produce far more output than its own size, here 3 MiB, while
// the stub handles a single data command.
TEST_P(StubCommands, OneBlockInflatingToMegabytesOfZeros) {
    const Bytes zeros(3u << 20, '\0');
    const Bytes z = zlibOf(zeros);
    // Guards the premise of the test: below 0x4000 bytes, compressedWrite sends the stream as
    // exactly one block.
    ASSERT_LT(z.size(), 0x4000u);
    ASSERT_TRUE(wire->compressedWrite(zeros, 0x10000, z, 0x4000).ok());
    EXPECT_EQ(wire->digest(0x10000, 3u << 20), md5Of(zeros));
    EXPECT_EQ(wire->digest(0, 0x10000), md5Of(Bytes(0x10000, '\xFF'))); // nothing before it touched
}

TEST_P(StubCommands, WrongChecksumIsRefusedAndTheBlockCanComeAgain) {
    const Bytes image = realisticImage(5000);
    const Bytes z = zlibOf(image);
    ASSERT_TRUE(wire->command(0x10, words({5000, 1, 0x4000, 0})).ok());
    // Built by hand because block() always sends the matching checksum.
    const Bytes payload = words({static_cast<uint32_t>(z.size()), 0, 0, 0}) + z;
    EXPECT_EQ(wire->command(0x11, payload, xorSum(z) ^ 0x01).status(), Bytes("\x01\xC1", 2));
    // The same sequence number 0 is accepted now, so the refused block neither advanced the count
    // nor fed its bytes to the decompressor.
    EXPECT_TRUE(wire->block(0x11, z, 0).ok());
    EXPECT_TRUE(wire->command(0x12, u32(1)).ok());
    EXPECT_EQ(wire->digest(0, 5000), md5Of(image));
}

TEST_P(StubCommands, BrokenStreamsAreReportedByTheNextAnswer) {
    const Bytes image = realisticImage(40000, 2);
    Bytes z = zlibOf(image);
    z[z.size() - 1] ^= 0x40; // Adler-32 no longer matches
    // The codes tell the faults apart: C7 for a damaged stream, C9 for output beyond the declared
    // size and C8 for too little of it. The 0x13 bytes fail in the zlib header already, whose low
    // four bits must be 8 for deflate and are 3 here.
    struct Case {
        const char* what;
        Bytes stream;
        uint32_t declared;
        Bytes status;
    } cases[] = {
        {"checksum of the stream", z, 40000, Bytes("\x01\xC7", 2)},
        {"not a zlib stream", Bytes(100, '\x13'), 40000, Bytes("\x01\xC7", 2)},
        {"more data than declared", zlibOf(image), 30000, Bytes("\x01\xC9", 2)},
        {"stream ends before the declared size", zlibOf(image), 50000, Bytes("\x01\xC8", 2)},
    };
    for (const Case& c : cases) {
        const uint32_t n = static_cast<uint32_t>((c.stream.size() + 0x3FFF) / 0x4000);
        // This begin also has to succeed straight after the failed write of the case before.
        ASSERT_TRUE(wire->command(0x10, words({c.declared, n, 0x4000, 0})).ok()) << c.what;
        Answer a;
        // The fault may show in the answer to a block or only in the answer to the end command, so
        // the end is sent just when no block was refused.
        for (uint32_t seq = 0; seq < n; ++seq)
            if (!(a = wire->block(0x11, c.stream.substr(seq * 0x4000, 0x4000), seq)).ok())
                break;
        if (a.ok())
            a = wire->command(0x12, u32(1));
        EXPECT_EQ(a.status(), c.status) << c.what;
    }
}

TEST_P(StubCommands, WritesThatAreNotSectorAligned) {
    // a fills the sectors the second write ends in, so a missed erase shows
    const Bytes a = realisticImage(0x4000, 3), b = realisticImage(5000, 4);
    ASSERT_TRUE(wire->compressedWrite(a, 0, zlibOf(a), 0x4000).ok());
    // 5000 bytes from 0x2003 end at 0x338B, so the sectors at 0x2000 and 0x3000 are erased. That
    // leaves 3 blank bytes in front of the data and 3189 behind it.
    ASSERT_TRUE(wire->compressedWrite(b, 0x2003, zlibOf(b), 0x4000).ok());
    // The sectors the write covers are erased, the ones before it kept.
    const Bytes expected = a.substr(0, 0x2000) + Bytes(3, '\xFF') + b + Bytes(0x4000 - 0x2003 - 5000, '\xFF');
    EXPECT_EQ(wire->digest(0, 0x4000), md5Of(expected));
    EXPECT_EQ(wire->digest(0x2003, 5000), md5Of(b)); // a digest from an odd address

    // A plain write of three bytes at an odd address, from a padded block.
    ASSERT_TRUE(wire->command(0x02, words({3, 1, 0x400, 0x5001})).ok());
    // The begin declares 3 bytes but blocks of 0x400, so the block is filled up to its full size
    // with FF.
    EXPECT_TRUE(wire->block(0x03, Bytes("xyz") + Bytes(0x400 - 3, '\xFF'), 0).ok());
    EXPECT_TRUE(wire->command(0x04, u32(1)).ok());
    EXPECT_EQ(wire->digest(0x5000, 0x1000), md5Of(Bytes(1, '\xFF') + "xyz" + Bytes(0x1000 - 4, '\xFF')));
}

TEST_P(StubCommands, WriteRefusals) {
    // The cases share one stub and their order matters: data and end without a begin come after
    // refused begins, so they also show that a refused begin opens no write. The flash ends at
    // 0x400000, and 0x3FF000 plus 0x2000 is 0x401000.
    struct Case {
        const char* what;
        uint8_t op;
        Bytes data;
        Bytes status;
    } cases[] = {
        {"block size above 16 KiB", 0x10, words({100, 1, 0x8000, 0}), Bytes("\x01\xC2", 2)},
        {"plain block count wrong", 0x02, words({0x1000, 2, 0x1000, 0}), Bytes("\x01\xC2", 2)},
        {"past the end of the flash", 0x10, words({0x2000, 1, 0x4000, 0x3FF000}), Bytes("\x01\xC4", 2)},
        {"data without begin", 0x11, words({4, 0, 0, 0}) + "abcd", Bytes("\x01\xC6", 2)},
        {"end without begin", 0x12, u32(1), Bytes("\x01\xC6", 2)},
        {"begin of the wrong length", 0x10, words({1, 1, 1}), Bytes("\x01\xC0", 2)},
    };
    for (const Case& c : cases) {
        // The data case needs a correct checksum over what follows its 16-byte header, so that the
        // missing begin is the only reason left to refuse it.
        const uint32_t sum = c.op == 0x11 ? xorSum(c.data.substr(16)) : 0;
        EXPECT_EQ(wire->command(c.op, c.data, sum).status(), c.status) << c.what;
    }
    // out of sequence, and an end before every block arrived
    ASSERT_TRUE(wire->command(0x02, words({0x2000, 2, 0x1000, 0})).ok());
    // Neither refused block counts as received: after a wrong sequence number and a half-size
    // block, block 0 is still the one expected. The end then finds one block of two and gives C8.
    EXPECT_EQ(wire->block(0x03, Bytes(0x1000, 'a'), 1).status(), Bytes("\x01\xC3", 2));
    EXPECT_EQ(wire->block(0x03, Bytes(0x800, 'a'), 0).status(), Bytes("\x01\xC2", 2));
    EXPECT_TRUE(wire->block(0x03, Bytes(0x1000, 'a'), 0).ok());
    EXPECT_EQ(wire->command(0x04, u32(1)).status(), Bytes("\x01\xC8", 2));
}

TEST_P(StubCommands, RegionEraseAndItsRefusals) {
    const Bytes image = realisticImage(0x20000, 6);
    ASSERT_TRUE(wire->compressedWrite(image, 0, zlibOf(image), 0x4000).ok());
    // Offset and size must each be a multiple of 0x1000: 0x800 breaks the first rule and 0x1800
    // the second. The last case is aligned but runs to 0x401000, past the end of the flash, and
    // gets a different code.
    struct Case {
        uint32_t offset, size;
        Bytes status;
    } refusals[] = {
        {0x800, 0x1000, Bytes("\x01\xC3", 2)},
        {0x1000, 0x1800, Bytes("\x01\xC3", 2)},
        {0x3FF000, 0x2000, Bytes("\x01\xC4", 2)},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(wire->command(0xD1, words({c.offset, c.size})).status(), c.status) << std::hex << c.offset;
    EXPECT_EQ(wire->digest(0, 0x20000), md5Of(image)); // refusals change nothing
    // one sector, then a 64 KiB block and a sector after it
    ASSERT_TRUE(wire->command(0xD1, words({0x1000, 0x1000})).ok());
    ASSERT_TRUE(wire->command(0xD1, words({0x10000, 0x11000})).ok());
    // The image survives in 0 to 0x1000 and in 0x2000 to 0x10000, which is 0xE000 bytes. The
    // second erase runs on to 0x21000, so the sector at 0x20000 is checked separately.
    const Bytes expected = image.substr(0, 0x1000) + Bytes(0x1000, '\xFF') + image.substr(0x2000, 0xE000) +
                           Bytes(0x10000, '\xFF');
    EXPECT_EQ(wire->digest(0, 0x20000), md5Of(expected));
    EXPECT_EQ(wire->digest(0x20000, 0x1000), md5Of(Bytes(0x1000, '\xFF')));
    // Parts of the image are still in the flash here, so the blank digest below depends on this
    // erase.
    EXPECT_TRUE(wire->command(0xD0).ok());
    EXPECT_EQ(wire->digest(0, 0x20000), md5Of(Bytes(0x20000, '\xFF')));
}

// Read-back with a window of one packet: each packet only after the
// acknowledgement of the one before, then the digest of it all.
TEST_P(StubCommands, ReadFlashWithASmallAcknowledgementWindow) {
    const Bytes image = realisticImage(0x1800, 7);
    ASSERT_TRUE(wire->compressedWrite(image, 0x2000, zlibOf(image), 0x4000).ok());
    const uint32_t from = 0x2003, length = 0x1000;
    ASSERT_TRUE(wire->command(0xD2, words({from, length, 0x100, 1})).ok());
    Bytes got;
    while (got.size() < length) {
        // Packets are bare data without opcode or status, so they are read with frame() and not
        // with answer().
        auto f = wire->frame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size(), 0x100u);
        got += *f;
        // The short wait must find nothing. After the last of the 16 packets it also shows that
        // the digest is held back until the final acknowledgement.
        EXPECT_FALSE(wire->frame(0.05)) << "a packet beyond the window at " << got.size();
        // The acknowledgement is the total received so far, 0x100, 0x200 and so on, not the size
        // of the last packet.
        wire->send(u32(static_cast<uint32_t>(got.size())));
    }
    // The read starts 3 bytes into the image, which was written at 0x2000.
    EXPECT_EQ(got, image.substr(3, length));
    auto digest = wire->frame();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, md5Of(got));
    EXPECT_TRUE(wire->command(0x0A, u32(0x3FF00050)).ok()); // back to commands
    // A packet size of zero is refused, and so is a range ending at 0x400010. Both get an ordinary
    // answer and no data packets.
    EXPECT_EQ(wire->command(0xD2, words({0, 16, 0, 1})).status(), Bytes("\x01\xC3", 2));
    EXPECT_EQ(wire->command(0xD2, words({0x3FFFF0, 0x20, 0x10, 1})).status(), Bytes("\x01\xC4", 2));
}

TEST_P(StubCommands, BaudChangeAnswersFirstAndRefusesNonsense) {
    EXPECT_EQ(wire->command(0x0F, words({0, 115200})).status(), Bytes("\x01\xC3", 2));
    // The test doesn't switch its own side afterwards. On these ports setBaudRate only stores a
    // number, so the next command gets through either way.
    EXPECT_TRUE(wire->command(0x0F, words({460800, 115200})).ok());
    EXPECT_TRUE(wire->command(0x0A, u32(0x3FF00050)).ok());
}

TEST_P(StubCommands, SpiParametersBoundTheFlash) {
    EXPECT_EQ(wire->command(0x0B, words({0, 0x400000, 0x8000, 0x1000, 0x100, 0xFFFF})).status(),
              Bytes("\x01\xC3", 2));
    EXPECT_TRUE(wire->command(0x0D, u32(0)).ok());
    EXPECT_TRUE(wire->command(0x0B, words({0, 0x100000, 0x10000, 0x1000, 0x100, 0xFFFF})).ok());
    // The second word of the accepted parameters sets the size to 1 MiB. This range ends at
    // 0x101000, inside the 4 MiB used elsewhere but past the new limit, while the digest below
    // ends exactly at 0x100000 and is allowed.
    EXPECT_EQ(wire->command(0x13, words({0xFF000, 0x2000, 0, 0})).status(), Bytes("\x01\xC4", 2));
    EXPECT_EQ(wire->digest(0xFF000, 0x1000), md5Of(Bytes(0x1000, '\xFF')));
}

TEST_P(StubCommands, SyncIsAnsweredOnce) {
    wire->send(StubWire::request(0x08, Bytes("\x07\x07\x12\x20", 4) + Bytes(32, '\x55')));
    auto a = wire->answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->opcode, 0x08);
    // A second answer would be found here even if it had arrived together with the first, because
    // frame() looks at the bytes kept in pending_ before it reads the port.
    EXPECT_FALSE(wire->frame(0.05));
}

// Every build is listed on every machine. Those that can't run there skip themselves in SetUp.
INSTANTIATE_TEST_SUITE_P(Builds, StubCommands,
                         ::testing::Values(Build::Host, Build::Lx106Qemu, Build::Rv32Qemu, Build::Rv32Core,
                                           Build::Lx106Core),
                         buildName);

} // namespace

namespace {
// Erasing runs just ahead of the write pointer: a whole 64 KiB block where
// the write covers it from a block boundary, sectors elsewhere, and never
// past the sectors the write covers.
TEST(StubEraseAhead, BlocksWhereAlignedSectorsElsewhereNothingBeyond) {
    // In the second case the write runs from 0x1F000 to 0x40000: one sector up to 0x20000, then
    // two blocks. In the third it ends at 0x32001: one block, then the sectors at 0x30000, 0x31000
    // and 0x32000, the last for a single byte.
    struct Case {
        const char* what;
        uint32_t offset, size;
        uint32_t blocks, sectors;
    } cases[] = {
        {"three aligned blocks", 0x10000, 0x30000, 3, 0},
        {"a sector in, then blocks from the boundary", 0x1F000, 0x21000, 2, 1},
        {"a partial last block in sectors", 0x20000, 0x12001, 1, 3},
        {"inside one sector", 0x5003, 10, 0, 1},
    };
    for (const Case& c : cases) {
        // A new port for each case starts the erase counters afresh. It is kept as a CorePort
        // because the counters belong to that class and not to the SerialPort interface that
        // StubWire holds.
        auto port = std::make_shared<CorePort>();
        StubWire wire(port);
        ASSERT_EQ(wire.frame(), Bytes("OHAI"));
        const Bytes image = realisticImage(c.size, 9);
        ASSERT_TRUE(wire.compressedWrite(image, c.offset, zlibOf(image), 0x4000).ok()) << c.what;
        EXPECT_EQ(port->blockErases(), c.blocks) << c.what;
        EXPECT_EQ(port->sectorErases(), c.sectors) << c.what;
        // Matching counts alone would not show that the right places were erased, so the data is
        // checked too.
        EXPECT_EQ(wire.digest(c.offset, c.size), md5Of(image)) << c.what;
    }
}
} // namespace
