// Writing firmware to the virtual board in-process: block reports, archive
// runs and what ends up in the flash.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "VirtualChip.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "support/BootImage.h"
#include "support/HostileFirmware.h"
#include "support/QtPrinters.h"
#include "support/TestStub.h"
#include "support/ZipFixture.h"

using namespace flashjobs;
using firmwarefile::Firmware;
using firmwarefile::readFirmware;
using testsupport::writeFile;
using testsupport::writeZip;

namespace {

struct Report {
    QString text;
    int percent;
    bool operator==(const Report& o) const { return text == o.text && percent == o.percent; }
};

// Repeatable content for a given seed. Since it hardly compresses, a test can work out from the
// size how many compressed blocks a write takes.
QByteArray randomBytes(int size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : data)
        c = static_cast<char>(generator.generate() & 0xFF);
    return data;
}

// Fixture for the write functions themselves. It hands them a loader that is already connected, so
// resets, fallbacks and the job's own messages play no part; a test calls flashBlock or
// writeFirmware on esp and looks at reports and the flash.
class FlashWrites : public ::testing::Test {
protected:
    // Each test starts with a default board connected; a test that needs another one calls
    // connect() again, which replaces both chip and esp.
    void SetUp() override { connect(vchip::Config()); }

    // A board waiting in its ROM loader, connected through the stub.
    void connect(vchip::Config config) {
        // The board has to be in its loader from the start, because the connection below is made
        // with "no_reset" and does not move it there.
        config.bootMode = vchip::Mode::Rom;
        // The stand-in stub is no machine code: the board runs its host-built core for it.
        config.stubRuns = vchip::StubRuns::HostCore;
        chip = std::make_unique<vchip::VirtualChip>(config, clock);
        romlink::LinkContext link;
        link.clock = clock;
        link.stubs = testsupport::testStubs();
        link.console = [](const std::string&) {};
        auto rom = romlink::ESPLoader::detect_chip(chip->hostPort(), 115200, "no_reset", false, 1, link);
        // The loader returned here takes the place of rom for everything that follows; the baud
        // change comes after it and so goes through the stub.
        esp = rom->run_stub();
        esp->change_baud(JOB_BAUDRATE);
    }

    ProgressChannel recorder() {
        return [this](const QString& text, int percent) { reports.push_back({text, percent}); };
    }
    // Looks into the board's flash without using the loader, so the comparison is independent of
    // the code that wrote it.
    QByteArray flashAt(uint32_t offset, int length) const {
        const auto bytes = chip->flash(offset, static_cast<uint32_t>(length));
        return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
    }

    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    std::unique_ptr<vchip::VirtualChip> chip;
    // Declared after chip and so destroyed before it, which lets go of the port while the board
    // still exists.
    romlink::LoaderPtr esp;
    std::vector<Report> reports;
    QTemporaryDir files;
};

} // namespace

TEST_F(FlashWrites, NineteenCompressedBlocksReportAddressesAndPercentages) {
    // Random data does not compress: just over 300000 compressed bytes.
    const QByteArray image = randomBytes(300000, 7);
    // Compresses the image the way the expected block count needs it, so the test stops early if
    // the data would not fill 19 blocks.
    const int compressed = static_cast<int>(
        romlink::flasher::compress(romlink::Bytes(image.constData(), static_cast<size_t>(image.size())))
            .size());
    // 18 blocks hold 294912 bytes and 19 hold 311296; the compressed image must fall between the
    // two.
    ASSERT_GT(compressed, 18 * 16384);
    ASSERT_LE(compressed, 19 * 16384);
    flashBlock(image, recorder(), *esp, 0x1000);

    ASSERT_EQ(reports.size(), 19u);
    for (uint32_t seq = 0; seq < 19; ++seq) {
        // The address advances by one compressed block of 0x4000 at a time, so the last of the 19
        // is 0x1000 + 18 * 0x4000 = 0x49000.
        const QString address = QStringLiteral("%1").arg(0x1000 + seq * 0x4000, 8, 16, QLatin1Char('0'));
        EXPECT_EQ(reports[seq].text, QStringLiteral("Writing at 0x%1...").arg(address));
        // The block being written is already counted, and the division drops the fraction: 100 /
        // 19 gives 5, 200 / 19 gives 10, and the last block gives 100.
        EXPECT_EQ(reports[seq].percent, int(100 * (seq + 1) / 19));
    }
    EXPECT_EQ(reports[0].text, QStringLiteral("Writing at 0x00001000..."));
    EXPECT_EQ(reports[0].percent, 5);
    EXPECT_EQ(reports[1].text, QStringLiteral("Writing at 0x00005000..."));
    EXPECT_EQ(reports[1].percent, 10);
    EXPECT_EQ(reports.back().text, QStringLiteral("Writing at 0x00049000..."));
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(flashAt(0x1000, image.size()), image);
}

TEST_F(FlashWrites, ArchiveWritesEachImageWithItsOwnRunToHundred) {
    const QByteArray boot = testsupport::bootImage("ESP8266", 40000, 1);
    QByteArray app = randomBytes(20000, 2) + QByteArray(60000, '\0'); // code and zero fill
    writeZip(files.filePath("fw.zip"), {{"0x0", boot}, {"notes.txt", "hello"}, {"0x10000", app}});
    const Firmware firmware = readFirmware(files.filePath("fw.zip"));
    QStringList console;
    // Without a known flash size the write still goes ahead; there is then no end of flash to
    // check against.
    writeFirmware(firmware, std::nullopt, recorder(), *esp, *clock,
                  [&](const QString& line) { console << line; });

    // Entries are logged in archive order, and one whose name is no address is named and skipped
    // without stopping the rest. The app's size is 20000 + 60000 = 80000.
    EXPECT_EQ(console, QStringList({QStringLiteral("Segment: 0x0 / 0 Size: %1").arg(boot.size()),
                                    "Cannot handle notes.txt", "Segment: 0x10000 / 65536 Size: 80000"}));
    // Two runs, each from its first block to 100 %, the second from 0x10000.
    std::vector<size_t> runStarts;
    // A new run shows as a drop in the percentage. That needs a second image of at least two
    // blocks, since a single block would report 100 at once; the app's 20000 random bytes alone
    // exceed one block of 16384.
    for (size_t i = 0; i < reports.size(); ++i)
        if (i == 0 || reports[i].percent < reports[i - 1].percent)
            runStarts.push_back(i);
    ASSERT_EQ(runStarts.size(), 2u);
    EXPECT_EQ(reports[runStarts[0]].text, QStringLiteral("Writing at 0x00000000..."));
    EXPECT_EQ(reports[runStarts[1]].text, QStringLiteral("Writing at 0x00010000..."));
    // The report just before the second run is the last of the first run, which must have reached
    // the end.
    EXPECT_EQ(reports[runStarts[1] - 1].percent, 100);
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(flashAt(0, boot.size()), boot);
    EXPECT_EQ(flashAt(0x10000, app.size()), app);
}

TEST_F(FlashWrites, RefusedBlockEndsTheWriteWithTheLinksMessage) {
    vchip::Faults faults;
    faults.refuseBlock = vchip::BlockRefusal{0x11, 1};
    // Set after connecting, so the fault meets the write and not the upload of the stub.
    chip->setFaults(faults);
    try {
        flashBlock(randomBytes(50000, 3), recorder(), *esp, 0);
        FAIL() << "a refused block went unnoticed";
    } catch (const romlink::FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to"), std::string::npos) << e.what();
    }
    // The count also shows that a block is reported before its answer is known, and that nothing
    // is sent on after the refusal: 50000 random bytes would have made four blocks.
    EXPECT_EQ(reports.size(), 2u); // the refused block was the second
}

TEST_F(FlashWrites, EmptyArchiveWritesNothing) {
    writeZip(files.filePath("docs.zip"), {{"readme.txt", "hello"}});
    const Firmware firmware = readFirmware(files.filePath("docs.zip"));
    // Connecting has already sent commands, so the test compares with the count at this point and
    // not with zero.
    const auto before = chip->commandCount();
    // An archive without a writable entry is no error here: the call returns normally and leaves
    // the board alone.
    writeFirmware(firmware, std::nullopt, recorder(), *esp, *clock, [](const QString&) {});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(chip->commandCount(), before);
}

// The first entry would fit, yet it must not be written either. The check has to cover the whole
// archive before the first command, or the board would be left with half a firmware.
TEST_F(FlashWrites, FirmwarePastTheBoardsFlashIsRefusedBeforeTheFirstWrite) {
    // The board's flash is 1 MiB; the second entry ends 0x8000 past it.
    vchip::Config config;
    config.flashSize = 1u << 20;
    connect(config);
    ASSERT_EQ(chip->flashSize(), 1u << 20);

    const QString path = files.filePath("big.zip");
    // The second entry ends at 0xf8000 + 0x10000 = 0x108000, while 1 MiB ends at 0x100000.
    writeZip(path,
             {{"0x0", testsupport::bootImage("ESP8266", 4096, 4)}, {"0xf8000", randomBytes(0x10000, 5)}});
    // Reading accepts the archive, since it does not know the board; the refusal comes from
    // writeFirmware, which is given the flash size.
    const Firmware firmware = readFirmware(path);
    const auto before = chip->commandCount();
    const QByteArray flashBefore = flashAt(0, 1 << 20);
    try {
        writeFirmware(firmware, chip->flashSize(), recorder(), *esp, *clock, [](const QString&) {});
        FAIL() << "written past the flash";
    } catch (const firmwarefile::Refusal& e) {
        EXPECT_EQ(
            std::string(e.what()),
            QStringLiteral("Archive entry \"0xf8000\" in %1 ends at 0x00108000, past the end of the board's "
                           "flash (1 MiB). Nothing was written to the board.")
                .arg(path)
                .toStdString());
    }
    // An unchanged command count is the stronger check: it rules out an erase or a begin command
    // as well as written data.
    EXPECT_EQ(chip->commandCount(), before);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(flashAt(0, 1 << 20), flashBefore);
}

TEST_F(FlashWrites, BoardFlashSizeFromTheFlashIdOfEachFamily) {
    struct Case {
        const char* board;
        vchip::Config config;
        // Empty where the flash's answer cannot be turned into a size; the caller then has no
        // limit to check against.
        std::optional<uint64_t> size;
    } cases[] = {
        {"ESP8266 1 MiB",
         [] {
             vchip::Config c;
             c.flashSize = 1u << 20;
             return c;
         }(),
         1u << 20},
        {"ESP32 2 MiB", vchip::Config::esp32(vchip::esp32pkg::D0WD, 3, 2u << 20), 2u << 20},
        {"ESP32-S2 4 MiB", vchip::Config::esp32s2(0, false, 4u << 20), 4u << 20},
        {"ESP32-C3 16 MiB", vchip::Config::esp32c3(0, 16u << 20), 16u << 20},
        // 32 MiB answers a capacity code (0x19) that names no size.
        {"ESP32 32 MiB", vchip::Config::esp32(vchip::esp32pkg::D0WD, 3, 32u << 20), std::nullopt},
    };
    for (const Case& c : cases) {
        // Connects a new board for each case, so esp below belongs to this configuration.
        connect(c.config);
        EXPECT_EQ(boardFlashSize(*esp), c.size) << c.board;
    }
}

namespace {

// The whole flash job against an in-process board that is reset through
// its lines like a real one.
class FlashJob : public ::testing::Test {
protected:
    // Unlike FlashWrites, nothing is connected here. The job opens the port through context and
    // resets the board itself, so the tests see it from the first report to the restart.
    FlashJob() {
        vchip::Config config;
        // The stand-in stub is no machine code: the board runs its host-built core for it.
        config.stubRuns = vchip::StubRuns::HostCore;
        chip = std::make_unique<vchip::VirtualChip>(config, clock);
        context.link.clock = clock;
        context.link.stubs = testsupport::testStubs();
        context.link.console = [](const std::string&) {};
        context.openPort = [this](const QString&) { return chip->hostPort(); };
    }

    ProgressChannel recorder() {
        return [this](const QString& text, int percent) { reports.push_back({text, percent}); };
    }
    QByteArray flashAt(uint32_t offset, int length) const {
        const auto bytes = chip->flash(offset, static_cast<uint32_t>(length));
        return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
    }
    // The job's error text, or "finished".
    std::string flash(const QString& path, const ProgressChannel& progress) {
        // Gives the outcome as a string to compare. An exception of another type is not caught and
        // fails the test.
        try {
            flash_board(progress, QStringLiteral("vboard"), path, context);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "finished";
    }

    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    std::unique_ptr<vchip::VirtualChip> chip;
    JobContext context;
    std::vector<Report> reports;
    QTemporaryDir files;
};

} // namespace

TEST_F(FlashJob, ArchiveIsWrittenOneImageAfterAnotherAndTheBoardRestarts) {
    const QByteArray boot = testsupport::bootImage("ESP8266", 30000, 8), app = randomBytes(50000, 9);
    writeZip(files.filePath("fw.qd32"), {{"0x0", boot}, {"0x10000", app}});
    // The archive is recognised under this file ending too, and its entries are placed by their
    // names.
    EXPECT_EQ(flash(files.filePath("fw.qd32"), recorder()), "finished");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().text, QStringLiteral("Connecting..."));
    EXPECT_TRUE(reports.back().text.startsWith("Finished in ")) << reports.back().text.toStdString();
    EXPECT_EQ(flashAt(0, boot.size()), boot);
    EXPECT_EQ(flashAt(0x10000, app.size()), app);
    // The job leaves the board running its firmware, not waiting in the loader.
    EXPECT_EQ(chip->mode(), vchip::Mode::Firmware);
}

TEST_F(FlashJob, DamagedAndHostileFilesNeverReachTheBoard) {
    // Taken before the loop and compared once after it, so a write by any of the files would show.
    const QByteArray flashBefore = flashAt(0, 0x20000);
    for (const auto& file : testsupport::hostileFirmwareFiles()) {
        reports.clear();
        const QString path = files.filePath("hostile.bin");
        writeFile(path, file.bytes());
        // The job passes on the file reader's refusal and adds that the board was left alone, so
        // both parts are compared as one text.
        EXPECT_EQ(
            flash(path, recorder()),
            (file.refusalFor(path) + QStringLiteral(" Nothing was written to the board.")).toStdString())
            << file.what;
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list. Not even "Connecting..." may appear, because the file is checked first.
        EXPECT_TRUE(reports.empty()) << file.what << ": " << reports.front().text.toStdString();
    }
    // These counters start with the board, and nothing has connected to it before, so zero means
    // that no file led to a sync, a command or a movement of the reset lines.
    EXPECT_EQ(chip->syncCount(), 0);
    EXPECT_EQ(chip->commandCount(), 0);
    EXPECT_TRUE(chip->lineLog().empty());
    EXPECT_EQ(flashAt(0, 0x20000), flashBefore);
}

TEST_F(FlashJob, ErrorsWithoutASentenceBecomeOneThatSaysWhatFailed) {
    // The progress channel throws where the job reports: before connecting
    // ("Connecting...") and while writing ("Writing at...").
    writeFile(files.filePath("fw.bin"), testsupport::bootImage("ESP8266", 20000, 10));
    struct Case {
        bool erase;
        const char* throwAt;
        // Stored as a function so that a case can throw any type, including an int, which has no
        // text of its own.
        std::function<void()> fault;
        const char* text;
    } cases[] = {
        {false, "Connecting...", [] { throw std::bad_alloc(); },
         "Flashing stopped: not enough memory while connecting to the board."},
        {false, "Writing at", [] { throw std::bad_alloc(); },
         "Flashing stopped: not enough memory while writing to the board."},
        {false, "Writing at", [] { throw std::out_of_range("vector::_M_range_check"); },
         "Flashing stopped: unexpected error while writing to the board (details in the log)."},
        {false, "Connecting...", [] { throw 42; },
         "Flashing stopped: unexpected error while connecting to the board (details in the log)."},
        {true, "Connecting...", [] { throw std::bad_alloc(); },
         "Erasing stopped: not enough memory while connecting to the board."},
        {true, "Erasing complete!", [] { throw std::length_error("basic_string::_M_create"); },
         "Erasing stopped: unexpected error while erasing the flash (details in the log)."},
        // Errors that carry their own sentence pass unchanged.
        {false, "Connecting...",
         [] { throw romlink::FatalError("Failed to connect to Espressif device: x"); },
         "Failed to connect to Espressif device: x"},
    };
    for (const Case& c : cases) {
        // The previous case broke off somewhere in its job, so the board is put back into its
        // firmware before the next one starts.
        chip->reset(vchip::Mode::Firmware);
        // Throws at the first report that begins with the case's text, which places the fault in a
        // chosen phase of the job; other reports pass without effect.
        const ProgressChannel throwing = [&](const QString& text, int) {
            if (text.startsWith(QLatin1String(c.throwAt)))
                c.fault();
        };
        // Stays as it is if the fault is swallowed, and then differs from the expected sentence.
        std::string message = "finished";
        try {
            if (c.erase)
                erase_board(throwing, QStringLiteral("vboard"), context);
            else
                flash_board(throwing, QStringLiteral("vboard"), files.filePath("fw.bin"), context);
        } catch (const std::exception& e) {
            // The job has to turn even the thrown int into a std::exception, since nothing else is
            // caught here. The library's own wording, such as "vector::_M_range_check", must not
            // reach the user.
            message = e.what();
        }
        EXPECT_EQ(message, c.text) << c.throwAt;
    }
}
