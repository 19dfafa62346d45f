// Which loader serves a job (the stub, or the chip's ROM loader when the
// build has no stub or the stub does not start), how each road writes,
// verifies and erases, against in-process boards that are reset through
// their lines like real ones.
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "VirtualChip.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "support/BootImage.h"
#include "support/QtPrinters.h"
#include "support/TestStub.h"
#include "support/ZipFixture.h"

// Texts in failure messages.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}

using namespace flashjobs;
using testsupport::writeFile;
using testsupport::writeZip;

namespace {

// The same seed gives the same bytes again, so a test can write data and compare it later without
// keeping a file. The bytes look random, so they hardly compress and a lost or shifted sector
// shows up in a comparison. The array may start uninitialized because the loop fills each byte.
QByteArray randomBytes(int size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : data)
        c = static_cast<char>(generator.generate() & 0xFF);
    return data;
}

// What the build offers the job as a stub: no image at all, one that starts and greets, or one
// that is uploaded but never answers. The last two differ only after the upload, so they reach the
// ROM loader by different paths and with different messages.
enum class Stub { Absent, Greets, Silent };

// The environment's stub images; Silent: an image whose entry lies outside
// what was uploaded, so the chip runs off into nothing and never greets.
romlink::StubProvider stubs(Stub stub) {
    // Silent leaves the switch and gets its provider from the return below it.
    switch (stub) {
    case Stub::Absent:
        // A null image pointer is how a provider says that it has no stub for the chip.
        return [](const std::string&) { return romlink::StubImagePtr(); };
    case Stub::Greets:
        return testsupport::testStubs();
    case Stub::Silent:
        break;
    }
    return [](const std::string& chip) {
        // The entry is changed in a copy, so the image the Greets case relies on keeps its own.
        auto image = std::make_shared<romlink::StubImage>(*testsupport::testStubImage(chip));
        // The entry lands 0x100 bytes past the end of the code: with 0x200 bytes of code it is
        // text_start + 0x300.
        image->entry = image->text_start + static_cast<uint32_t>(image->text->size()) + 0x100;
        return romlink::StubImagePtr(image);
    };
}

// One call of the progress channel, kept in the order the job made it.
struct Report {
    QString text;
    int percent;
};

// Fixture for jobs that connect by themselves. A test calls board() first, since chip is null
// until then, and may call it again for a fresh board. The jobs then reach that board through
// context, while reports and console collect what they say for the checks afterwards.
class Roads : public ::testing::Test {
protected:
    // Replaces the board and everything recorded from the previous one, so a test can loop over
    // cases without one leaking into the next. The clock is the exception: it is kept, and time
    // runs on from board to board.
    void board(vchip::Config config, Stub stub) {
        // The stand-in stub is no machine code: the board runs its host-built core for it.
        config.stubRuns = vchip::StubRuns::HostCore;
        chip = std::make_unique<vchip::VirtualChip>(config, clock);
        // Starting from a default context drops the previous case's stub provider and callbacks
        // before the new ones are set.
        context = JobContext();
        context.link.clock = clock;
        context.link.stubs = stubs(stub);
        // Text is appended as it arrives, without assuming that one call is one line; warnings()
        // splits it into lines later.
        context.link.console = [this](const std::string& text) { console += QString::fromStdString(text); };
        // The port name is ignored, so "vboard" is just a label. The lambda looks up chip when it
        // is called, and therefore opens the board that is current at that moment.
        context.openPort = [this](const QString&) { return chip->hostPort(); };
        reports.clear();
        console.clear();
    }
    // The channel appends to this fixture's reports, so it must not outlive the fixture. Reports
    // of successive jobs pile up until board() or the test clears them.
    ProgressChannel recorder() {
        return [this](const QString& text, int percent) { reports.push_back({text, percent}); };
    }
    QStringList texts() const {
        QStringList list;
        for (const Report& r : reports)
            list << r.text;
        return list;
    }
    // Only lines that begin with the prefix count; the word further inside a line does not make it
    // a warning.
    QStringList warnings() const {
        QStringList lines;
        for (const QString& line : console.split('\n'))
            if (line.startsWith(QLatin1String("WARNING: ")))
                lines << line;
        return lines;
    }
    // Reads the board's flash directly, not through the loader, so a check does not depend on the
    // code under test. The result is a copy and stays as it was when the flash changes later.
    QByteArray flashAt(uint32_t offset, int length) const {
        const auto bytes = chip->flash(offset, static_cast<uint32_t>(length));
        return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
    }
    // Puts old content into the flash without running a job, so that a test can see what a job
    // erases or leaves alone.
    void preload(uint32_t offset, const QByteArray& bytes) {
        chip->storeFlash(offset, romlink::Bytes(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
    // The job's error text, or "finished".
    std::string flash(const QString& path) {
        // Errors become plain strings so that a test can compare the outcome in one line.
        // Something thrown that is not a std::exception passes through here and fails the test in
        // gtest.
        try {
            flash_board(recorder(), QStringLiteral("vboard"), path, context);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "finished";
    }
    std::string erase() {
        try {
            erase_board(recorder(), QStringLiteral("vboard"), context);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "finished";
    }

    // Shared by the board and the link, so both measure their waits against the same time.
    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    std::unique_ptr<vchip::VirtualChip> chip;
    JobContext context;
    std::vector<Report> reports;
    QString console;
    // The directory and the firmware files in it are removed when the fixture is destroyed.
    QTemporaryDir files;
};

} // namespace

// Each case runs in two parts on one board. The first connects by hand to inspect the loader, its
// block size, its baud rate and its messages; the second runs the whole flash job and checks which
// commands that road used.
TEST_F(Roads, TheLoaderEachFamilyGetsWithAndWithoutAStubThatStarts) {
    const QString viaRomMissing = QStringLiteral(
        "No flasher stub for %1 in this build: going on with the chip's ROM loader, which is slower.");
    const QString viaRomFailed = QStringLiteral(
        "The flasher stub did not start on %1: going on with the chip's ROM loader, which is slower.");
    struct Case {
        const char* board;
        vchip::Config config;
        const char* description;
        Stub stub;
        bool viaStub;
        uint32_t blockSize;
        int baud;
        // With the stub the second word is the rate in use, 115200; the ROM loader gets 0 there.
        // The value is empty where no change is sent, as on the ESP8266 ROM, which stays at
        // 115200.
        std::optional<std::pair<uint32_t, uint32_t>> baudWords; // (new, current) of the baud change
    } cases[] = {
        {"ESP8266 with stub", vchip::Config(), "ESP8266EX", Stub::Greets, true, 0x4000, 460800,
         std::pair<uint32_t, uint32_t>(460800, 115200)},
        {"ESP8266 stub silent", vchip::Config(), "ESP8266EX", Stub::Silent, false, 0x400, 115200,
         std::nullopt},
        {"ESP8266 no stub", vchip::Config(), "ESP8266EX", Stub::Absent, false, 0x400, 115200, std::nullopt},
        {"ESP32 with stub", vchip::Config::esp32(), "ESP32-D0WD-V3 (revision 3)", Stub::Greets, true, 0x4000,
         460800, std::pair<uint32_t, uint32_t>(460800, 115200)},
        {"ESP32 stub silent", vchip::Config::esp32(), "ESP32-D0WD-V3 (revision 3)", Stub::Silent, false,
         0x400, 460800, std::pair<uint32_t, uint32_t>(460800, 0)},
        {"ESP32 no stub", vchip::Config::esp32(), "ESP32-D0WD-V3 (revision 3)", Stub::Absent, false, 0x400,
         460800, std::pair<uint32_t, uint32_t>(460800, 0)},
        {"ESP32-S2 no stub", vchip::Config::esp32s2(), "ESP32-S2", Stub::Absent, false, 0x400, 460800,
         std::pair<uint32_t, uint32_t>(460800, 0)},
        {"ESP32-S3 beta 2 no stub", vchip::Config::esp32s3beta2(), "ESP32-S3(beta2)", Stub::Absent, false,
         0x400, 460800, std::pair<uint32_t, uint32_t>(460800, 0)},
        {"ESP32-C3 with stub", vchip::Config::esp32c3(), "ESP32-C3", Stub::Greets, true, 0x4000, 460800,
         std::pair<uint32_t, uint32_t>(460800, 115200)},
        {"ESP32-C3 stub silent", vchip::Config::esp32c3(), "ESP32-C3", Stub::Silent, false, 0x400, 460800,
         std::pair<uint32_t, uint32_t>(460800, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        board(c.config, c.stub);
        // Connecting here, apart from flash_board, gives the test the loader object itself, which
        // the job does not hand out.
        romlink::LoaderPtr esp =
            espconnect(recorder(), QStringLiteral("vboard"), JOB_BAUDRATE, context.link, context.openPort);
        EXPECT_EQ(esp->IS_STUB(), c.viaStub);
        // 0x4000 is 16 KiB a block through the stub, 0x400 is 1 KiB through the ROM loader.
        EXPECT_EQ(esp->FLASH_WRITE_SIZE, c.blockSize);
        // The board's rate and the host port's rate are checked separately, because a change made
        // on one side alone would break the link.
        EXPECT_EQ(chip->uartBaud(), c.baud);
        EXPECT_EQ(esp->port().baudRate(), c.baud);
        EXPECT_EQ(chip->lastChangeBaud(), c.baudWords);
        EXPECT_EQ(chip->mode(), c.viaStub ? vchip::Mode::Stub : vchip::Mode::Rom);
        const QString description = QString::fromLatin1(c.description);
        // The list is compared whole, so a stub that starts must add no message, and a fallback
        // must add exactly one after the chip type.
        QStringList expected = {"Connecting...", "Connected. Chip type: " + description};
        if (c.stub == Stub::Absent)
            expected << viaRomMissing.arg(description);
        if (c.stub == Stub::Silent)
            expected << viaRomFailed.arg(description);
        EXPECT_EQ(texts(), expected);
        const QStringList lines = warnings();
        if (c.viaStub) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n');
        } else {
            // The checks below read lines[0], so a wrong count has to end the test here. That also
            // skips the remaining cases.
            ASSERT_EQ(lines.size(), 1) << console;
            EXPECT_TRUE(lines[0].endsWith("going on with the ROM loader, which is slower.")) << lines[0];
            if (c.stub == Stub::Absent)
                EXPECT_TRUE(lines[0].startsWith("WARNING: This build has no flasher stub for " + description))
                    << lines[0];
            else
                EXPECT_TRUE(lines[0].startsWith("WARNING: The flasher stub did not start (")) << lines[0];
        }
        // A firmware the chip starts, with code and zero fill.
        const QByteArray image =
            testsupport::firmwareAtZero(esp->CHIP_NAME(), 20000, 1) + QByteArray(30000, '\0');
        // The file is written anew for each case because the image is built for the chip's name.
        writeFile(files.filePath("fw.bin"), image);
        // Lets go of the loader made by hand before flash() opens the board's port again for its
        // own connection.
        esp.reset();

        // The whole job on this road: written, verified where the loader
        // can, the board restarted.
        reports.clear();
        // The job connects anew, so it takes the same road as the connection above, from reset to
        // restart.
        EXPECT_EQ(flash(files.filePath("fw.bin")), "finished");
        EXPECT_EQ(flashAt(0, image.size()), image);
        EXPECT_EQ(chip->mode(), vchip::Mode::Firmware);
        // The one road without a flash digest, and the one that writes uncompressed; the checks
        // below all turn on it.
        const bool esp8266Rom = !c.viaStub && c.config.flavour == vchip::Flavour::Esp8266;
        // The count covers the board's whole life, including the connection made by hand. One
        // image gives one digest, so the expected number is 1, or 0 where the loader has none.
        EXPECT_EQ(chip->commandCount(romlink::ESPLoader::ESP_SPI_FLASH_MD5), esp8266Rom ? 0 : 1);
        EXPECT_EQ(texts().contains("Verifying..."), !esp8266Rom);
        const QString last = reports.back().text;
        EXPECT_TRUE(last.startsWith("Finished in ")) << last;
        // Comparing the two booleans checks both directions: the note must be there on the ESP8266
        // ROM road and must be missing on the others.
        EXPECT_EQ(
            last.endsWith(" seconds. The write was not verified: the ESP8266 ROM loader cannot compute a "
                          "digest of the flash."),
            esp8266Rom)
            << last;
        // ESP8266 ROM: plain 1 KiB blocks; the others compressed.
        EXPECT_EQ(chip->commandCount(romlink::ESPLoader::ESP_FLASH_DATA) > 0, esp8266Rom);
        EXPECT_EQ(chip->commandCount(romlink::ESPLoader::ESP_FLASH_DEFL_DATA) > 0, !esp8266Rom);
    }
}

TEST_F(Roads, AFailedWriteIsNeverReportedAsFinished) {
    // 512 KiB at 0x10000; one sector in the middle keeps its old content.
    const QByteArray app = randomBytes(0x80000, 2);
    // The message names the start and size of the whole image, not the bad sector: 0x80000 bytes
    // are 512 KiB, while the fault sits at 0x48000.
    const std::string failure =
        "Verification failed at 0x00010000 (512 KiB): the flash holds other data than was written.";
    struct Case {
        const char* board;
        const char* chip;
        vchip::Config config;
        Stub stub;
    } cases[] = {
        {"ESP8266 stub", "esp8266", vchip::Config(), Stub::Greets},
        {"ESP32 ROM", "esp32", vchip::Config::esp32(), Stub::Absent},
        {"ESP32-C3 ROM", "esp32c3", vchip::Config::esp32c3(), Stub::Absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        // A boot loader for the chip (at 0x1000, the ESP32's boot offset), then the app.
        writeZip(files.filePath("fw.qd32"),
                 {{"0x1000", testsupport::bootImage(c.chip, 5000, 3)}, {"0x10000", app}});
        vchip::Config config = c.config;
        // The app covers 0x10000 up to 0x90000, so the lost write falls 0x38000 bytes into it. The
        // boot loader ends at 0x1000 + 5000 = 0x2388 and is not touched.
        config.faults.dropWriteAt = 0x48000;
        board(config, c.stub);
        EXPECT_EQ(flash(files.filePath("fw.qd32")), failure);
        ASSERT_GE(reports.size(), 2u);
        // Nothing may be reported after the failed verification, so this text has to be the last
        // one.
        EXPECT_EQ(reports.back().text, QStringLiteral("Verifying..."));
        EXPECT_FALSE(texts().filter("Finished").size());
        // The first image was verified and is good; the board was not restarted.
        EXPECT_EQ(texts().count("Verifying..."), 2);
        // A board restarted into a half-written firmware would be in Firmware mode here.
        EXPECT_NE(chip->mode(), vchip::Mode::Firmware);
    }

    // The ESP8266 ROM has no digest: the job finishes, and says the write
    // was not verified (which here hides a real fault).
    vchip::Config config;
    config.faults.dropWriteAt = 0x48000;
    board(config, Stub::Absent);
    writeZip(files.filePath("fw.qd32"),
             {{"0x1000", testsupport::bootImage("esp8266", 5000, 3)}, {"0x10000", app}});
    EXPECT_EQ(flash(files.filePath("fw.qd32")), "finished");
    EXPECT_TRUE(reports.back().text.contains("The write was not verified")) << reports.back().text;
    // Reading the flash directly proves that the fault did take place, so the note about the
    // missing verification is the user's only hint.
    EXPECT_NE(flashAt(0x10000, app.size()), app);
}

TEST_F(Roads, SizesInMessages) {
    // The unit is chosen before rounding to one decimal, and a trailing ".0" is dropped. 100000 /
    // 1024 is 97.66 and shows as 97.7 KiB; 0xFFFFF is one byte short of 1 MiB, so it stays in KiB
    // and rounds up to 1024.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},      {300, "300 bytes"},    {1023, "1023 bytes"},  {1024, "1 KiB"},
        {1536, "1.5 KiB"},   {100000, "97.7 KiB"},  {0x80000, "512 KiB"},  {0xFFFFF, "1024 KiB"},
        {0x100000, "1 MiB"}, {0x180000, "1.5 MiB"}, {16u << 20, "16 MiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(sizeText(bytes), QString::fromLatin1(text)) << bytes;
}

TEST_F(Roads, Esp8266RomKeepsTheSectorsPastEveryImage) {
    // Images of 1 to 39 sectors, at offsets before, on and across a 64 KiB
    // boundary; the sectors on both sides hold data.
    const QByteArray neighbour = randomBytes(0x1000, 4);
    // Six offsets with thirteen sizes make 78 combinations, each on a fresh board, so the erase
    // arithmetic is checked on both sides of the boundary.
    for (uint32_t offset : {0x0u, 0x3000u, 0xE000u, 0xF000u, 0x10000u, 0x1D000u}) {
        for (uint32_t size : {0x10u, 0x800u, 0x1000u, 0x1001u, 0x2345u, 0x3000u, 0x4800u, 0x9000u, 0xD000u,
                              0xF000u, 0x11000u, 0x1F800u, 0x27000u}) {
            SCOPED_TRACE(
                QStringLiteral("0x%1 bytes at 0x%2").arg(size, 0, 16).arg(offset, 0, 16).toStdString());
            board(vchip::Config(), Stub::Absent);
            romlink::LoaderPtr esp = espconnect([](const QString&, int) {}, "vboard", JOB_BAUDRATE,
                                                context.link, context.openPort);
            // First address after the image's last sector. For 0x1001 bytes at 0x3000 the sum is
            // 0x5000 and end is 0x5000; for 0x1000 bytes it is 0x4FFF, which rounds down to
            // 0x4000.
            const uint32_t end = (offset + size + 0xFFF) / 0x1000 * 0x1000;
            // The board holds an older firmware there: every sector of the
            // image must be erased before it is written.
            preload(offset, randomBytes(static_cast<int>(end - offset), 99));
            // An image at offset 0 has no sector before it, and the unsigned subtraction would
            // wrap around.
            if (offset >= 0x1000)
                preload(offset - 0x1000, neighbour);
            preload(end, neighbour);
            // The seed differs from the 99 of the old content in each combination, so leftover
            // bytes cannot pass for the new image.
            const QByteArray image = randomBytes(static_cast<int>(size), size + offset);
            // Returns the address of a sector erased beyond the image, or nothing when its
            // neighbours were kept.
            const std::optional<uint32_t> lost = flashPlain(
                image, [](const QString&, int) {}, *esp, offset);
            EXPECT_EQ(flashAt(offset, image.size()), image);
            if (offset >= 0x1000) {
                EXPECT_EQ(flashAt(offset - 0x1000, 0x1000), neighbour);
            }
            // Only an image within one sector takes the next one with it.
            if (end - offset / 0x1000 * 0x1000 == 0x1000) {
                // For 0x800 bytes at 0x3000, end is 0x4000 and the image fills one sector. The
                // sector at 0x4000 is then reported as lost and reads back blank.
                EXPECT_EQ(lost, end);
                EXPECT_EQ(flashAt(end, 0x1000), QByteArray(0x1000, '\xff'));
            } else {
                EXPECT_EQ(lost, std::nullopt);
                EXPECT_EQ(flashAt(end, 0x1000), neighbour);
            }
        }
    }
}

TEST_F(Roads, Esp8266RomWritesAnArchiveInAddressOrderAndSaysWhatItCouldNotKeep) {
    // A one-sector image (0x3000) listed after the image that follows it.
    const QByteArray config = randomBytes(0x800, 5), app = randomBytes(0x2345, 6),
                     fs = randomBytes(0x1000, 7);
    // Written in the listed order, the image at 0x3000 would come last and wipe the app's first
    // sector at 0x4000. In address order the app is written after that erase and repairs it.
    writeZip(files.filePath("fw.zip"), {{"0x4000", app}, {"0x3000", config}});
    board(vchip::Config(), Stub::Absent);
    preload(0x7000, fs); // a file system right after the last image
    EXPECT_EQ(flash(files.filePath("fw.zip")), "finished");
    EXPECT_EQ(flashAt(0x3000, config.size()), config);
    EXPECT_EQ(flashAt(0x4000, app.size()), app);
    // The app ends at 0x4000 + 0x2345 = 0x6345, so its last sector ends at 0x7000, exactly where
    // the file system begins.
    EXPECT_EQ(flashAt(0x7000, fs.size()), fs);
    // The extra sector at 0x4000 was erased but then filled by the app, so nothing was lost and no
    // warning is due.
    EXPECT_TRUE(warnings().filter("erased").isEmpty()) << warnings().join('\n');
    EXPECT_TRUE(reports.back().text.startsWith("Finished in ")) << reports.back().text;
    EXPECT_FALSE(reports.back().text.contains("erased")) << reports.back().text;

    // The same one-sector image last, with the file system right after it:
    // nothing can keep that sector, and the user is told.
    writeZip(files.filePath("cfg.zip"), {{"0x3000", config}});
    // The new board also clears reports and console, so the texts checked below come from this job
    // alone.
    board(vchip::Config(), Stub::Absent);
    preload(0x4000, fs);
    EXPECT_EQ(flash(files.filePath("cfg.zip")), "finished");
    EXPECT_EQ(flashAt(0x3000, config.size()), config);
    const QString note =
        QStringLiteral("The ROM loader also erased the sector at 0x00004000 after the image at "
                       "0x00003000: data there (such as a file system) is lost.");
    EXPECT_TRUE(texts().contains(note));
    // The loss is told twice, once when it happens and again in the closing message, where the
    // user is sure to see it last.
    EXPECT_TRUE(reports.back().text.contains(note)) << reports.back().text;
    const QStringList lines = warnings().filter("ROM loader erased");
    ASSERT_EQ(lines.size(), 1) << console;
    EXPECT_EQ(lines[0],
              QStringLiteral("WARNING: The ESP8266 ROM loader erased the 4 KiB sector at 0x00004000 after "
                             "the image at 0x00003000; what it held is lost."));
}

TEST_F(Roads, RomEraseWaitGrowsWithTheFlash) {
    // The wait is 30 seconds per million bytes: 4 MiB are 4194304 bytes, and 4.194304 * 30 is
    // 125.82912.
    EXPECT_NEAR(romEraseTimeout(4u << 20), 125.82912, 1e-6);
    EXPECT_NEAR(romEraseTimeout(16u << 20), 503.31648, 1e-6);
    EXPECT_NEAR(romEraseTimeout(512u << 10), 15.72864, 1e-6);
}

// The flash is erased in steps of 1 MiB, each with its own report, so the number of steps equals
// the size in MiB. The slow case shows that a step that takes too long ends the job.
TEST_F(Roads, EraseThroughTheRomLoaderCoversTheDetectedFlash) {
    struct Case {
        const char* board;
        vchip::Config config;
        double sectorErase; // seconds per 4 KiB sector
        int steps;
        const char* result;
    } cases[] = {
        {"ESP8266 4 MB", vchip::Config(), 0.05, 4, "finished"},
        {"ESP32 4 MB", vchip::Config::esp32(), 0.05, 4, "finished"},
        // 16 MB at 0.07 s a sector is 287 s: more than one command may wait.
        {"ESP32-C3 16 MB", vchip::Config::esp32c3(0, 16u << 20), 0.07, 16, "finished"},
        {"ESP32 2 MB, slow flash", vchip::Config::esp32(vchip::esp32pkg::D0WD, 3, 2u << 20), 0.15, 1,
         "Timed out waiting for packet header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        vchip::Config config = c.config;
        config.timing.sectorErase = c.sectorErase;
        board(config, Stub::Absent);
        const uint32_t size = config.flashSize;
        // Marks the first sector, one past the middle and the last one, so a step left out at
        // either end would be noticed.
        for (uint32_t at : {0u, size / 2 + 0x1000, size - 0x1000})
            preload(at, randomBytes(0x1000, at));
        const std::string result = erase();
        // Compares the beginning only, because an error text may go on after the expected words.
        EXPECT_EQ(result.substr(0, std::string(c.result).size()), c.result) << result;
        QStringList steps = texts().filter("Erasing at ");
        ASSERT_EQ(steps.size(), c.steps);
        EXPECT_EQ(steps[0], QStringLiteral("Erasing at 0x00000000..."));
        if (std::string(c.result) != "finished")
            continue;
        EXPECT_EQ(steps.last(),
                  QStringLiteral("Erasing at 0x%1...").arg(size - 0x100000, 8, 16, QLatin1Char('0')));
        EXPECT_EQ(reports.back().text, QStringLiteral("Erasing complete!"));
        EXPECT_EQ(reports.back().percent, 100);
        // A step reports the share done before it starts: the last of 4 steps shows 100 * 3 / 4 =
        // 75, the last of 16 shows 93 after integer division.
        EXPECT_EQ(reports[reports.size() - 2].percent, 100 * (c.steps - 1) / c.steps);
        EXPECT_EQ(flashAt(0, static_cast<int>(size)), QByteArray(static_cast<int>(size), '\xff'));
        EXPECT_EQ(chip->mode(), vchip::Mode::Firmware); // restarted through EN, out of the loader
    }
}
