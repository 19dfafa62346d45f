// The window's flash job and the romlink program drive the same flash road:
// each case runs through both front ends against the virtual board program,
// and both must end the same way.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VirtualBoardProcess.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "romlink/image/Image.h"
#include "support/ElfWriter.h"
#include "support/QtPrinters.h"
#include "support/TestStub.h"
#include "support/ZipFixture.h"

namespace {

enum class FrontEnd { Window, Cli };

std::string frontEndName(FrontEnd f) {
    return f == FrontEnd::Window ? "window" : "cli";
}

// The i >> 7 term adds 31 every 128 bytes; without it the data would repeat every 256 bytes, with
// it only every 32 KiB. A sector that lands in a neighbour's place therefore shows up. With seed
// 3, byte 0 is 3 and byte 128 is (384 + 31 + 3) & 0xFF = 162.
QByteArray pattern(int size, int seed) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * seed + (i >> 7) * 31 + seed) & 0xFF);
    return data;
}

struct Outcome {
    bool ok = false;
    QString text; // the window's last status or error; the program's output and errors
};

// An image to write at an address.
struct Piece {
    uint32_t address;
    QByteArray data;
};

// Cases call write(), which hands the pieces to window() or cli() by the test parameter and
// returns one Outcome for both. While either runs, the test thread keeps calling tend(). The flags
// resetWhenHalted and withoutStub are read during a write, so a case sets them before it.
// GoogleTest builds a new fixture for each test, so the flags, the console text and the directory
// start fresh.
class FrontEnds : public ::testing::TestWithParam<FrontEnd> {
protected:
    FrontEnd frontEnd() const { return GetParam(); }

    // The file is closed when f goes out of scope, so the data is on disk before the caller can
    // pass the path on. Writing to a name again replaces its content.
    QString file(const QString& name, const QByteArray& data) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    // Writes the pieces through the front end under test: the window as an
    // archive of address-named entries, the program as ADDRESS FILE pairs.
    Outcome write(testsupport::VirtualBoardProcess& board, const QList<Piece>& pieces,
                  const QStringList& cliOptions = {}, const QString& stubElf = {}) {
        // cliOptions has no effect on this branch; a case that needs the window without a stub
        // sets withoutStub instead.
        if (frontEnd() == FrontEnd::Window) {
            testsupport::ZipEntries entries;
            for (const Piece& p : pieces)
                entries.append({QStringLiteral("0x%1").arg(p.address, 0, 16), p.data});
            const QString archive = dir.filePath(QStringLiteral("fw%1.zip").arg(++files));
            testsupport::writeZip(archive, entries);
            return window(board, archive, stubElf);
        }
        // The options go ahead of the write-flash word and the address and file pairs after it.
        // The running number in files keeps the names of successive writes apart.
        QStringList args = cliOptions;
        if (!stubElf.isEmpty())
            args = QStringList{"--stub-image", stubElf} + args;
        args << "write-flash";
        for (const Piece& p : pieces)
            args << QStringLiteral("0x%1").arg(p.address, 0, 16)
                 << file(QStringLiteral("p%1.bin").arg(++files), p.data);
        return cli(board, args);
    }

    // Runs the job on a thread of its own, because the call blocks until the flashing ends and the
    // board may need a reset from this side meanwhile.
    Outcome window(testsupport::VirtualBoardProcess& board, const QString& firmware, const QString& stubElf) {
        flashjobs::JobContext context;
        context.cacheDir = dir.filePath("cache");
        context.link.console = [this](const std::string& text) { console += QString::fromStdString(text); };
        // A provider that returns a null pointer stands for a build that has no stub for the chip.
        if (withoutStub)
            context.link.stubs = [](const std::string&) { return romlink::StubImagePtr(); };
        // A given stub replaces the provider set above, so it wins over withoutStub. The lambda
        // holds its own copy of the pointer, which keeps the stub alive after this block ends.
        if (!stubElf.isEmpty()) {
            QFile f(stubElf);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray elf = f.readAll();
            const romlink::StubImagePtr stub = romlink::flasher::stub_from_elf(
                romlink::Bytes(elf.constData(), static_cast<size_t>(elf.size())));
            context.link.stubs = [stub](const std::string&) { return stub; };
        }
        Outcome run;
        // Only this flag is read while the job runs. The plain strings and run are read after
        // join(), which makes the job's writes to them visible here.
        std::atomic<bool> done{false};
        std::string last, error;
        std::thread job([&] {
            try {
                flashjobs::flash_board([&](const QString& text, int) { last = text.toStdString(); },
                                       board.url(), firmware, context);
                run.ok = true;
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the whole test program, so
                // its text is kept and becomes the outcome.
                error = e.what();
            }
            done = true;
        });
        while (!done)
            tend(board);
        job.join();
        // The console text is added because some messages the cases look for may come through it
        // rather than as a status. It gathers over all writes of one test.
        run.text = QString::fromStdString(run.ok ? last : error) + "\n" + console;
        return run;
    }

    Outcome cli(testsupport::VirtualBoardProcess& board, const QStringList& args) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Settings from the developer's shell must not change what the program does. keys()
        // returns a separate list, so removing entries during the loop is fine.
        for (const QString& key : environment.keys())
            if (key.startsWith(QLatin1String("ROMLINK_")))
                environment.remove(key);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + "/romlink",
                      QStringList{"-p", board.url()} + args);
        Outcome run;
        QElapsedTimer clock;
        clock.start();
        // Waits in slices of 20 ms, so that the board is tended between them.
        while (!process.waitForFinished(20)) {
            tend(board);
            // After two minutes the program is killed and waited for, and the outcome stays not ok
            // with empty text.
            if (clock.elapsed() > 120000) {
                process.kill();
                process.waitForFinished();
                ADD_FAILURE() << "romlink did not finish";
                return run;
            }
        }
        // Both checks are needed: the exit code means something only if the process ended normally
        // and did not crash.
        run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        // All output comes first and all errors after it, so the order of the text does not tell
        // which message came earlier.
        run.text = QString::fromUtf8(process.readAllStandardOutput()) +
                   QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // The link has no reset lines here: a chip halted by a stub that ran off
    // into nothing is reset into its ROM by the test, as the road's line
    // reset does on a real board.
    void tend(testsupport::VirtualBoardProcess& board) {
        // The status is asked for only when a case expects a halt, and the reset is sent only in
        // that state, so a running loader is not disturbed. Otherwise the short sleep keeps the
        // window's waiting loop from spinning.
        if (resetWhenHalted && board.control("status").contains("mode=halted"))
            board.control("reset rom");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // A stub that never greets: its entry lies past what is uploaded.
    QString silentStubElf() {
        const romlink::StubImagePtr stand = testsupport::testStubImage("ESP8266");
        // The entry is 0x100 bytes past the end of the text section. The sections themselves keep
        // the addresses and content of the usual test stub, so only the start differs.
        const uint32_t entry = stand->text_start + static_cast<uint32_t>(stand->text->size()) + 0x100;
        const std::string elf = testsupport::ElfWriter(94, entry)
                                    .code(".text", stand->text_start, *stand->text)
                                    .data(".data", stand->data_start, *stand->data)
                                    .bytes();
        return file("silent.elf", QByteArray(elf.data(), static_cast<int>(elf.size())));
    }

    QTemporaryDir dir;
    bool resetWhenHalted = false;
    bool withoutStub = false; // the window: a build without stubs
    QString console;
    int files = 0;
};

TEST_P(FrontEnds, StubThatDoesNotGreetFallsBackToTheRomRoad) {
    testsupport::VirtualBoardProcess board({"--stub-core", "host"});
    resetWhenHalted = true;
    // 0x2345 is 9029 bytes, two full 4 KiB sectors and 837 bytes more, so the end of the image is
    // not on a sector boundary.
    const QByteArray data = pattern(0x2345, 3);
    const Outcome run = write(board, {{0x10000, data}}, {"--after", "no_reset"}, silentStubElf());
    ASSERT_TRUE(run.ok) << run.text.toStdString();
    EXPECT_TRUE(run.text.contains("WARNING: The flasher stub did not start")) << run.text.toStdString();
    EXPECT_EQ(board.flash(0x10000, data.size()), data);
}

TEST_P(FrontEnds, ImagePastTheEndOfTheFlashIsRefusedBeforeTheBoardIsWritten) {
    testsupport::VirtualBoardProcess board({"--flash-size", "1M"});
    // The image would end at 0xF0000 + 0x18000 = 0x108000, 0x8000 past the 1 MiB flash. Its first
    // 0x10000 bytes would fit, so comparing just those shows whether a part was written before the
    // refusal.
    const QByteArray before = board.flash(0xF0000, 0x10000);
    const Outcome run = write(board, {{0xF0000, pattern(0x18000, 5)}}, {"--after", "no_reset"});
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.text.contains("past the end of the board's flash")) << run.text.toStdString();
    EXPECT_TRUE(run.text.contains("Nothing was written")) << run.text.toStdString();
    EXPECT_EQ(board.flash(0xF0000, 0x10000), before);
}

TEST_P(FrontEnds, Esp8266RomPlainWriteKeepsTheNextSector) {
    testsupport::VirtualBoardProcess board;
    // What the board holds after the image: a file system, say.
    const QByteArray keep = pattern(0x1000, 9);
    // 0x5000 is 0x2000 + 0x3000, the first byte after the image written below. The window still
    // uses its stub here, since withoutStub is set later.
    ASSERT_TRUE(write(board, {{0x5000, keep}}, {"--no-stub", "--after", "no_reset"}).ok);
    board.control("reset rom");
    const QByteArray image = pattern(0x3000, 7); // three sectors: the ROM alone would erase a fourth
    // The window takes the ROM road when the build has no stub for the chip.
    withoutStub = true;
    const Outcome run = write(board, {{0x2000, image}}, {"--no-stub", "--after", "no_reset"});
    ASSERT_TRUE(run.ok) << run.text.toStdString();
    EXPECT_TRUE(run.text.contains("ROM loader")) << run.text.toStdString();
    EXPECT_EQ(board.flash(0x2000, image.size()), image);
    EXPECT_EQ(board.flash(0x5000, keep.size()), keep);
}

TEST_P(FrontEnds, FirmwareForAnotherChipIsRefused) {
    testsupport::VirtualBoardProcess board({"--chip", "esp32"});
    romlink::image::Image c3;
    c3.kind = romlink::image::ImageKind::Esp32;
    c3.ext.chip_id = 5; // ESP32-C3
    c3.entry = 0x40380000;
    c3.segments = {{0x3FC80000, std::string(256, '\x11'), 0}};
    // A well-formed image, so that the refusal comes from the chip it names and not from damaged
    // data.
    const std::string bytes = romlink::image::write_image(c3);
    const QByteArray before = board.flash(0x10000, 0x1000);
    const Outcome run = write(board, {{0x10000, QByteArray(bytes.data(), static_cast<int>(bytes.size()))}},
                              {"--after", "no_reset"});
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.text.contains("This firmware is built for the ESP32-C3, but the board is an ESP32."))
        << run.text.toStdString();
    EXPECT_EQ(board.flash(0x10000, 0x1000), before);
}

TEST_P(FrontEnds, SameBytesOnTheWire) {
    // Both front ends compress the same way: the flash digests match and the
    // program reports the compressed size the window sends.
    testsupport::VirtualBoardProcess board;
    const QByteArray data = pattern(60000, 11);
    const Outcome run = write(board, {{0x10000, data}}, {"--after", "no_reset"});
    ASSERT_TRUE(run.ok) << run.text.toStdString();
    // The expected size comes from calling the same compressor directly, so the test holds no
    // fixed number that a better compression would break.
    const romlink::Bytes packed =
        romlink::flasher::compress(romlink::Bytes(data.constData(), static_cast<size_t>(data.size())));
    EXPECT_TRUE(run.text.contains(QStringLiteral("Compressed 60000 bytes to %1").arg(packed.size())))
        << run.text.toStdString();
    EXPECT_EQ(board.flash(0x10000, data.size()), data);
}

// The generated name ends each test's name, as in SameBytesOnTheWire/window.
INSTANTIATE_TEST_SUITE_P(Both, FrontEnds, ::testing::Values(FrontEnd::Window, FrontEnd::Cli),
                         [](const auto& info) { return frontEndName(info.param); });

// What only the program offers, held to the same road.
class CliRoad : public FrontEnds {};

// This is a plain TEST_F without a parameter, so frontEnd() and write() cannot be used here; the
// cases call cli() directly.
TEST_F(CliRoad, RegionEraseAndFlashSizesStayWithinTheBoardAndTheChip) {
    testsupport::VirtualBoardProcess board({"--chip", "esp32c3", "--flash-size", "4M"});
    struct Case {
        QStringList args;
        const char* says;
    };
    // The first region starts inside the flash but ends at 0x401000, one sector past the end; the
    // second starts exactly at the end. 0x1001 is one byte into the sector at 0x1000.
    const Case cases[] = {
        {{"erase-region", "0x3FF000", "0x2000"}, "flash ends at 0x00400000"},
        {{"erase-region", "0x400000", "0x1000"}, "ends at 0x00400000"},
        {{"write-flash", "--flash-size", "32MB", "0x0", file("a.bin", pattern(0x100, 1))}, "32MB"},
        {{"write-flash", "--flash-size", "8MB", "0x0", file("b.bin", pattern(0x100, 2))},
         "more than the board's flash holds"},
        {{"write-flash", "0x400000", file("c.bin", pattern(0x100, 3))}, "past the end"},
        {{"write-flash", "0x1001", file("d.bin", pattern(0x100, 4))}, "inside a 4 KiB sector"},
    };
    for (const Case& c : cases) {
        // All cases share one board, so each starts from the ROM whatever the previous one left
        // running.
        board.control("reset rom");
        const Outcome run = cli(board, QStringList{"--after", "no_reset"} + c.args);
        EXPECT_FALSE(run.ok) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.text.contains(c.says)) << c.args.join(' ').toStdString() << "\n"
                                               << run.text.toStdString();
    }
}

TEST_F(CliRoad, AfterAFailureTheBoardIsStillLeftAsAsked) {
    const QString device = dir.filePath("ttyBoard");
    testsupport::VirtualBoardProcess board({"--pty", device});
    // Fatal, because without the fault in place the write could succeed and the case would say
    // nothing about failures.
    ASSERT_TRUE(board.control("fault refuse-block 3 1").startsWith("ok"));
    const Outcome run = cli(board, {"--no-stub", "--after", "soft_reset", "write-flash", "0x10000",
                                    file("e.bin", pattern(0x3000, 6))});
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.text.contains("Soft resetting...")) << run.text.toStdString();
    // Takes the second word of the status line, so the mode must match exactly.
    EXPECT_EQ(board.control("status").section(' ', 1, 1), "mode=firmware");
}

} // namespace
