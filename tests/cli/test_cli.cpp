// The romlink program as users and scripts run it: a process with arguments
// and environment, against virtual boards that are programs of their own on
// loopback ports. Every road checks the exit status, the one error line and
// what the board's flash or state shows afterwards.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

#include "VirtualBoardProcess.h"
#include "kestrovFlasher/firmware/firmwarefile.h"
#include "romlink/ESPLoader.h"
#include "romlink/image/Image.h"
#include "support/ElfWriter.h"
#include "support/QtPrinters.h"

namespace {

// What one run of the program left behind. The code stays -1 when the run did not finish in time
// or did not start, and becomes -2 when the process crashed, so neither can pass for an expected
// 0, 1 or 2.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
    // Empty parts are dropped, so the newline at the end of the output adds no entry and blank
    // lines do not count.
    QStringList outLines() const { return out.split('\n', Qt::SkipEmptyParts); }
    QStringList errLines() const { return err.split('\n', Qt::SkipEmptyParts); }
};

// Test data that differs from one 512-byte stretch to the next, so a block written to the wrong
// place shows up. With seed 7, byte 1 is 7, and byte 512 is (3584 + 1) & 0xFF = 1, where the
// product alone would give 0 again.
QByteArray pattern(int size, int seed) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * seed + (i >> 9)) & 0xFF);
    return data;
}

// Gives each test its own temporary directory and the helpers that run the program. The boards are
// made in the tests themselves, as their options differ.
class Cli : public ::testing::Test {
protected:
    // Runs the program to its end and returns the exit code and both streams. The call blocks, so
    // a test can look at the board's flash or state as soon as it returns.
    Outcome romlink(const QStringList& args, const QMap<QString, QString>& env = {}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // ROMLINK_ variables set on the developer's machine would change the defaults under test.
        // keys() returns a list of its own, so removing entries inside the loop does not disturb
        // it.
        for (const QString& key : environment.keys())
            if (key.startsWith(QLatin1String("ROMLINK_")))
                environment.remove(key);
        // Comes after the clean-up, since otherwise the ROMLINK_ values a test passes in would be
        // removed too.
        for (auto it = env.begin(); it != env.end(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
        // The program is expected next to the test binary, in the same build directory.
        process.start(QCoreApplication::applicationDirPath() + "/romlink", args);
        Outcome run;
        // A failed start also ends up here, as waitForFinished then returns false too. The second
        // wait lets the killed process go before its QProcess is destroyed. ADD_FAILURE marks the
        // test as failed but does not end it, so the caller goes on with code -1.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "romlink did not finish: " << args.join(' ').toStdString();
            return run;
        }
        // exitCode() means something only after a normal exit, so a crash gets a value of its own.
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    // On the board, with the build's own stub where the command needs one
    // (the board runs its machine code).
    Outcome onBoard(testsupport::VirtualBoardProcess& board, QStringList args) {
        // The shared options go in front because they belong before the subcommand; a test can
        // still add more of them, such as --json or -b, at the head of its own list. With no_reset
        // the board stays in the state the command left, which is why tests send "reset rom"
        // before the next command that needs a fresh ROM loader.
        return romlink(QStringList{"-p", board.url(), "--after", "no_reset"} + args);
    }
    // Writes a file into the test's directory and returns its path. A second call with the same
    // name replaces the content. The QFile closes on return, so the data is on disk before the
    // program opens it.
    QString file(const QString& name, const QByteArray& data) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }
    // A file that cannot be opened reads as empty, so comparing it with non-empty data fails the
    // test without stopping it.
    QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // gtest calls this before each test body. The ELF goes to disk because --stub-image takes a
    // path.
    void SetUp() override {
        const std::string elf = testsupport::testStubElf();
        stubElf = file("stub.elf", QByteArray(elf.data(), int(elf.size())));
    }

    // Removed together with its files when the fixture of the test is destroyed.
    QTemporaryDir dir;
    QString stubElf;
};

// Checks that stderr holds exactly one non-empty line, that it starts with the program's name and
// that it contains the given part. The ASSERT protects the index below it, but it leaves only this
// helper: the calling test carries on after a failure here.
void expectOneErrorLine(const Outcome& run, const QString& part) {
    ASSERT_EQ(run.errLines().size(), 1) << run.err.toStdString();
    EXPECT_TRUE(run.errLines()[0].startsWith("romlink: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(part)) << run.err.toStdString();
}

// Mistakes that can be seen from the arguments give exit code 2. Failures met while working on a
// board or a file's content give 1 in the tests further down.
TEST_F(Cli, UsageErrorsExitWithTwoAndOneLine) {
    // A live board, so that a command let through by mistake would have something to talk to; its
    // state is checked after the loop.
    testsupport::VirtualBoardProcess board;
    const QString url = board.url();
    const QString image = file("a.bin", "12345678");
    // Each row breaks one rule. The image is 8 bytes long, so at 0x0 it reaches up to 0x8 and a
    // second copy at 0x4 overlaps it. For erase-region the length 0x1000 is fine and the address
    // 0x100 is not; for dump-mem the length 4 is fine and the address 0x3 is not.
    struct Case {
        QStringList args;
        QString message;
    } cases[] = {
        {{}, "subcommand"},
        {{"--bogus", "chip-info"}, "--bogus"},
        {{"-p", url, "read-mem", "0xZZ"}, "Bad address \"0xZZ\""},
        {{"-p", url, "write-flash", "0x0"}, "pairs of ADDRESS FILE"},
        {{"-p", url, "write-flash", "0x0", image, "0x4", image}, "overlap"},
        {{"-p", url, "write-flash", "0x0", dir.filePath("missing.bin")}, "Cannot open"},
        {{"--chip", "esp9000", "-p", url, "chip-info"}, "unknown chip"},
        {{"--after", "reboot", "-p", url, "chip-info"}, "--after"},
        {{"-p", url, "erase-region", "0x100", "0x1000"}, "multiples of 4096"},
        {{"-p", url, "dump-mem", "0x3", "4", "x"}, "multiple of 4"},
    };
    for (const Case& c : cases) {
        // The checks below are the same for each row, so the trace has to say which arguments
        // failed.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome run = romlink(c.args);
        EXPECT_EQ(run.code, 2);
        expectOneErrorLine(run, c.message);
    }
    // section(' ', 1, 1) picks the second word of the reply. The board still being in its ROM
    // loader shows that none of the calls above left a stub running.
    EXPECT_EQ(board.control("status").section(' ', 1, 1), "mode=rom");
    // Asking for help or the version is no usage error: the exit code is 0 and the text goes to
    // stdout.
    const Outcome help = romlink({"write-flash", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("--flash-mode"));
    const Outcome version = romlink({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.trimmed(), "romlink 0.5.3");
}

TEST_F(Cli, EnvironmentGivesDefaultsAndTheCommandLineWins) {
    testsupport::VirtualBoardProcess board;
    // No -p here, so the port can come only from the environment.
    Outcome run = romlink({"--after", "no_reset", "mac"}, {{"ROMLINK_PORT", board.url()}});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("MAC: 18:fe:34:12:34:56")) << run.out.toStdString();

    // A dead port in the environment, the board on the command line.
    run = romlink({"-p", board.url(), "mac"}, {{"ROMLINK_PORT", "socket://127.0.0.1:1"},
                                               {"ROMLINK_AFTER", "no_reset"},
                                               {"ROMLINK_CHIP", "esp8266"}});
    // Success shows that -p replaced the dead port, while the two other variables still count
    // because no option on the command line contradicts them.
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Staying in the bootloader."))
        << run.out.toStdString(); // ROMLINK_AFTER taken

    // A chip the environment names wins over detection.
    run = romlink({"-p", board.url(), "mac"}, {{"ROMLINK_CHIP", "esp32c3"}});
    // The name is a valid one, so this is no usage error: the mismatch comes out once the board
    // has answered, and the code is 1.
    EXPECT_EQ(run.code, 1);
    expectOneErrorLine(run, "This chip is ESP8266 not ESP32-C3");
    // A chip name that is known but has no support in the build also gives 1, unlike the made-up
    // esp9000 above, which gives 2.
    run = romlink({"-p", board.url(), "mac"}, {{"ROMLINK_CHIP", "esp32s3"}});
    EXPECT_EQ(run.code, 1);
    expectOneErrorLine(run, "ESP32-S3 is not supported by this build");
}

// --stub-image uploads the given ELF instead of the build's stub; the board
// runs its host-built core for the stand-in, which is no machine code.
TEST_F(Cli, StubImageOptionUploadsTheGivenStub) {
    testsupport::VirtualBoardProcess board({"--stub-core", "host"});
    Outcome run = romlink({"-p", board.url(), "--stub-image", stubElf, "--after", "no_reset", "flash-id"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.outLines().contains("Manufacturer: 0xef")) << run.out.toStdString();
}

// Each command is a process of its own, and the board is put back to its ROM loader before the
// next one, so none of them depends on a stub that an earlier one left running.
TEST_F(Cli, InformationCommands) {
    testsupport::VirtualBoardProcess board;
    Outcome run = onBoard(board, {"chip-info"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // outLines().contains() wants a whole line equal to the text, while out.contains() elsewhere
    // is satisfied with a part of one.
    for (const char* expected :
         {"Chip: ESP8266EX", "Features: WiFi", "Crystal: 26MHz", "MAC: 18:fe:34:12:34:56", "Flash size: 4MB"})
        EXPECT_TRUE(run.outLines().contains(expected)) << expected << "\n" << run.out.toStdString();

    // The board's flash (JEDEC ID EF 40 16) answers.
    board.control("reset rom");
    // The last ID byte gives the capacity as a power of two: 0x16 is 22, and 2 to the 22nd is 4
    // MB.
    run = onBoard(board, {"flash-id"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.outLines().contains("Manufacturer: 0xef")) << run.out.toStdString();
    EXPECT_TRUE(run.outLines().contains("Detected flash size: 4MB")) << run.out.toStdString();
    board.control("reset rom");
    run = onBoard(board, {"read-flash-status"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Status: 0x")) << run.out.toStdString();
    board.control("reset rom");
    // Two bytes are needed because 0x021C does not fit into one. The read below comes after a
    // reset, so the board has to keep the value across it.
    run = onBoard(board, {"write-flash-status", "--bytes", "2", "0x021C"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    board.control("reset rom");
    run = onBoard(board, {"read-flash-status"});
    EXPECT_TRUE(run.outLines().contains("Status: 0x021c")) << run.out.toStdString();
    board.control("reset rom");
    run = onBoard(board, {"security-info"});
    EXPECT_EQ(run.code, 1); // the ESP8266 ROM does not know the command
    expectOneErrorLine(run, "command 0x14");
}

TEST_F(Cli, MemoryCommands) {
    // The RAM code below is a stand-in, no machine code: the board runs its host-built core for it.
    testsupport::VirtualBoardProcess board({"--stub-core", "host"});
    // There is no reset between these three calls, so the read sees what both writes left behind.
    // The second write has a mask as its third value and changes only the bits set there:
    // 0x12345678 keeps 0x12340078 and takes 0x0000EF00 from the new value, which makes 0x1234EF78.
    EXPECT_EQ(onBoard(board, {"write-mem", "0x3FFE9000", "0x12345678"}).code, 0);
    EXPECT_EQ(onBoard(board, {"write-mem", "0x3FFE9000", "0xABCDEF00", "0x0000FF00"}).code, 0);
    Outcome run = onBoard(board, {"read-mem", "0x3FFE9000"});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.outLines().contains("0x3ffe9000: 0x1234ef78")) << run.out.toStdString();

    // The efuse words of the board's default MAC, byte for byte.
    const QString dump = dir.filePath("efuse.bin");
    // Sixteen bytes are four words, low byte first. The first, 0c a0 00 56, is 0x5600a00c with the
    // MAC's last byte 56 on top; the second, 0x02001234, carries the 12 and 34 before it.
    run = onBoard(board, {"dump-mem", "0x3FF00050", "16", dump});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(contents(dump).toHex(' '), "0c a0 00 56 34 12 00 02 e0 d7 00 00 00 00 00 00");

    // RAM code runs: the board starts whatever was loaded with its entry.
    const std::string elf = testsupport::ElfWriter(94, 0x40100020)
                                .code(".text", 0x40100000, std::string(3000, '\x11'))
                                .data(".data", 0x3FFE8000, "ram data")
                                .bytes();
    run = onBoard(board, {"load-ram", file("ram.elf", QByteArray(elf.data(), int(elf.size())))});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // The board leaves its ROM loader only when the loaded code is started, so this shows that the
    // entry point was called and not just that the data arrived.
    EXPECT_EQ(board.control("status").section(' ', 1, 1), "mode=stub");

    // An image file loads the same way.
    board.control("reset rom");
    // Built in memory with one segment of 0x200 bytes; the entry at 0x40100100 lies inside it.
    romlink::image::Image ramImage;
    ramImage.entry = 0x40100100;
    ramImage.segments = {{0x40100000, std::string(0x200, '\x22'), 0}};
    const std::string ramBytes = romlink::image::write_image(ramImage);
    run = onBoard(board, {"load-ram", file("ram.bin", QByteArray(ramBytes.data(), int(ramBytes.size())))});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(board.control("status").section(' ', 1, 1), "mode=stub");

    // Code meant for flash is refused before anything is sent.
    board.control("reset rom");
    // The section's address lies in the range where the chip maps its flash, so it cannot be
    // loaded as RAM.
    const std::string flashElf =
        testsupport::ElfWriter(94, 0x40210000).code(".irom0.text", 0x40210000, "CODE").bytes();
    run = onBoard(board, {"load-ram", file("flash.elf", QByteArray(flashElf.data(), int(flashElf.size())))});
    EXPECT_EQ(run.code, 1);
    expectOneErrorLine(run, "belongs in flash");
}

// Without the stub the ROM loader does the writing. One board serves all the steps, and its flash
// keeps its content over the resets, so each step starts from what the one before it wrote.
TEST_F(Cli, WriteFlashThroughTheRomPatchesTheBootHeader) {
    testsupport::VirtualBoardProcess board;
    romlink::image::Image image;
    image.flash_mode = 0;         // qio
    image.flash_size_freq = 0x40; // 4MB, 40m
    image.entry = 0x40100004;
    image.segments = {{0x40100000, std::string(5000, '\x21'), 0}};
    const std::string boot = romlink::image::write_image(image);
    const QByteArray bootBytes(boot.data(), int(boot.size()));
    // Goes to 0x10000 in the same command. The flash options must change only the boot image, so
    // this file is expected back as it is.
    const QByteArray app = pattern(9000, 7);
    const Outcome run = romlink({"-p", board.url(), "--no-stub", "--after", "no_reset", "write-flash",
                                 "--flash-mode", "dout", "--flash-size", "1MB", "--flash-freq", "80m", "0x0",
                                 file("boot.bin", bootBytes), "0x10000", file("app.bin", app)});
    ASSERT_EQ(run.code, 0) << run.err.toStdString() << run.out.toStdString();
    // Byte 2 holds the mode and byte 3 the size and frequency, one in each half: 0x40 was 4MB and
    // 40m, 0x2F is 1MB in the high half and 80m in the low one. The rest of the file must come
    // back unchanged.
    QByteArray expected = bootBytes;
    expected[2] = 0x03;
    expected[3] = 0x2F;
    EXPECT_EQ(board.flash(0, bootBytes.size()), expected);
    EXPECT_EQ(board.flash(0x10000, app.size()), app);
    // The last block is filled up with erased bytes, not written over.
    EXPECT_EQ(board.flash(0x10000 + 9000, 9216 - 9000), QByteArray(9216 - 9000, '\xff'));
    EXPECT_TRUE(run.out.contains("set to mode dout, size 1MB, frequency 80m")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Writing at 0x00010000... 100%")) << run.out.toStdString();
    // The warning goes to stdout and the exit code stays 0: a write that this loader cannot check
    // still counts as done.
    EXPECT_TRUE(run.out.contains("WARNING: Not verified")) << run.out.toStdString();

    // A size the chip's header cannot say is refused before writing.
    board.control("reset rom");
    const Outcome refused = romlink({"-p", board.url(), "--no-stub", "write-flash", "--flash-size", "64MB",
                                     "0x0", file("boot.bin", bootBytes)});
    // The size is a valid option value in general and fails only for this chip, hence 1 and not 2.
    EXPECT_EQ(refused.code, 1);
    expectOneErrorLine(refused, "does not exist on ESP8266");

    // The size read from the flash's ID, where the link can read it.
    board.control("reset rom");
    const Outcome detect = romlink({"-p", board.url(), "--no-stub", "--after", "no_reset", "write-flash",
                                    "--flash-size", "detect", "0x0", file("boot.bin", bootBytes)});
    EXPECT_EQ(detect.code, 0) << detect.err.toStdString();
    // The first write left 0x2F here, so 0x40 shows that the file was written again with the
    // detected size. Mode and frequency were not given and stay as they are in the file.
    EXPECT_EQ(static_cast<uint8_t>(board.flash(0, 4)[3]), 0x40); // 4MB, 40m kept

    // An ESP32-C3 boot image is refused before anything is written; --force
    // writes it all the same.
    board.control("reset rom");
    // The same segments under another header: the image kind and chip_id 5 are what mark it as an
    // ESP32-C3 image.
    romlink::image::Image c3 = image;
    c3.kind = romlink::image::ImageKind::Esp32;
    c3.ext.chip_id = 5;
    const std::string c3Bytes = romlink::image::write_image(c3);
    const QString c3Path = file("c3.bin", QByteArray(c3Bytes.data(), int(c3Bytes.size())));
    // Taken before the attempt. The flash holds the ESP8266 boot image at this point, so even a
    // partly written C3 image would show in the comparison.
    const QByteArray before = board.flash(0, int(c3Bytes.size()));
    const Outcome foreign =
        romlink({"-p", board.url(), "--no-stub", "--after", "no_reset", "write-flash", "0x0", c3Path});
    EXPECT_EQ(foreign.code, 1);
    expectOneErrorLine(
        foreign,
        "This firmware is built for the ESP32-C3, but the board is an ESP8266. Nothing was written.");
    EXPECT_EQ(board.flash(0, int(c3Bytes.size())), before);
    board.control("reset rom");
    // No flash options are given, so the header is not patched and the flash must match the file
    // byte for byte.
    const Outcome forced = romlink(
        {"-p", board.url(), "--no-stub", "--after", "no_reset", "write-flash", "--force", "0x0", c3Path});
    EXPECT_EQ(forced.code, 0) << forced.err.toStdString();
    EXPECT_EQ(board.flash(0, int(c3Bytes.size())), QByteArray(c3Bytes.data(), int(c3Bytes.size())));
}

// A chain of commands on one board: each step works on the flash content left by the steps before
// it, so their order matters. The resets between them restart the ROM loader but do not clear the
// flash.
TEST_F(Cli, FlashCommandsThroughTheStub) {
    testsupport::VirtualBoardProcess board;
    const QByteArray data = pattern(100000, 13);
    const QString path = file("data.bin", data);
    Outcome run = onBoard(board, {"write-flash", "0x1000", path});
    ASSERT_EQ(run.code, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_EQ(board.flash(0x1000, data.size()), data);
    // Through the stub the data is sent compressed and checked after writing, unlike the ROM
    // loader run above, which ends with a warning.
    EXPECT_TRUE(run.out.contains("Verified " + path + " at 0x00001000")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Compressed 100000 bytes")) << run.out.toStdString();

    board.control("reset rom");
    run = onBoard(board, {"verify-flash", "0x1000", path});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    board.control("reset rom");
    // The copy shares its bytes with data until the next line writes to it; Qt then gives it a
    // buffer of its own, so data stays valid for the comparisons further down. A single changed
    // bit has to be enough to fail the check.
    QByteArray other = data;
    other[5000] = static_cast<char>(other[5000] ^ 1);
    run = onBoard(board, {"verify-flash", "0x1000", file("other.bin", other)});
    EXPECT_EQ(run.code, 1);
    expectOneErrorLine(run, "Verification failed");

    board.control("reset rom");
    run = onBoard(board, {"erase-region", "0x2000", "0x1000"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // Erases one sector in the middle of the data and then checks both neighbours. The file starts
    // at 0x1000, so flash address 0x3000 is offset 0x2000 in data.
    EXPECT_EQ(board.flash(0x2000, 0x1000), QByteArray(0x1000, '\xff'));
    EXPECT_EQ(board.flash(0x1000, 0x1000), data.left(0x1000));
    EXPECT_EQ(board.flash(0x3000, 0x1000), data.mid(0x2000, 0x1000));

    board.control("reset rom");
    const QString back = dir.filePath("back.bin");
    // The range covers one sector of data and the erased one behind it, so both kinds of content
    // pass through the read. The expected bytes come from the board, not from data, which no
    // longer matches there.
    run = onBoard(board, {"read-flash", "0x1000", "8192", back});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(contents(back), board.flash(0x1000, 8192));

    board.control("reset rom");
    run = onBoard(board, {"erase-flash"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(board.flash(0x1000, 4096), QByteArray(4096, '\xff'));

    board.control("reset rom");
    // Called without --after, unlike the steps above. The port has no way to reset the board,
    // which is reported but is no failure, and the board still ends up in its firmware.
    run = romlink({"-p", board.url(), "run"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("This port cannot reset the board")) << run.out.toStdString();
    EXPECT_EQ(board.control("status").section(' ', 1, 1), "mode=firmware");
}

TEST_F(Cli, SerialDeviceOfTheBoard) {
    // The board on a pty: the serial back end, with a baud change after the stub.
    const QString device = dir.filePath("ttyBoard");
    testsupport::VirtualBoardProcess board({"--pty", device});
    // With a pty the board's url is the device path itself, so onBoard() passes the path to -p and
    // the program opens it as a serial port.
    ASSERT_EQ(board.url(), device);
    const QByteArray data = pattern(30000, 11);
    const Outcome run = onBoard(board, {"-b", "230400", "write-flash", "0x8000", file("p.bin", data)});
    ASSERT_EQ(run.code, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Changing baud rate to 230400")) << run.out.toStdString();
    EXPECT_EQ(board.flash(0x8000, data.size()), data);
}

// Passes with either kind of build: the test looks into the library's detection table and picks
// the result that fits it.
TEST_F(Cli, Esp32BoardAsFarAsTheBuildKnowsTheFamily) {
    testsupport::VirtualBoardProcess board({"--chip", "esp32"});
    const auto& table = romlink::ESPLoader::detection_table();
    const bool known = std::any_of(table.begin(), table.end(),
                                   [](const romlink::ChipClass& c) { return c.chip_name == "ESP32"; });
    Outcome run = romlink({"-p", board.url(), "--after", "no_reset", "chip-info"});
    if (!known) {
        // A build without the family cannot name the chip. It has to report the value it read and
        // stop, and the test ends here as passed.
        EXPECT_EQ(run.code, 1);
        expectOneErrorLine(run, "Unexpected CHIP magic value 0x00f01d83");
        return;
    }
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Chip: ESP32")) << run.out.toStdString();
    // The ESP32 ROM loader itself takes compressed data and computes digests.
    board.control("reset rom");
    const QByteArray data = pattern(40000, 17);
    // Verified without a stub, where the ESP8266 ROM loader could only warn that nothing was
    // checked.
    run = romlink({"-p", board.url(), "--no-stub", "--after", "no_reset", "write-flash", "0x10000",
                   file("e.bin", data)});
    EXPECT_EQ(run.code, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_EQ(board.flash(0x10000, data.size()), data);
    EXPECT_TRUE(run.out.contains("Verified")) << run.out.toStdString();
}

// With --json, stdout must hold nothing but one JSON object per line, as scripts parse it line by
// line.
TEST_F(Cli, JsonRecordsForScripts) {
    testsupport::VirtualBoardProcess board;
    const QByteArray data = pattern(50000, 3);
    const Outcome run = onBoard(board, {"--json", "write-flash", "0x10000", file("d.bin", data)});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    QList<QJsonObject> records;
    for (const QString& line : run.outLines()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        // A line that does not parse gives a null document, which is no object, so this catches
        // stray text as well as other JSON values.
        ASSERT_TRUE(doc.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
        records << doc.object();
    }
    ASSERT_FALSE(records.isEmpty());
    int progress = 0;
    for (const QJsonObject& r : records)
        if (r["event"].toString() == "progress") {
            ++progress;
            // The total is the size of the file, 50000, even though the data travels compressed.
            EXPECT_EQ(r["total"].toInt(), 50000);
            EXPECT_EQ(r["port"].toString(), board.url());
        }
    // Without this the checks in the loop would pass when no progress record came at all.
    EXPECT_GT(progress, 0);
    const QJsonObject summary = records.last();
    EXPECT_EQ(summary["event"].toString(), "summary");
    EXPECT_TRUE(summary["ok"].toBool());
    // Indexing an empty array this way gives an undefined value and then an empty object, so a
    // missing board fails the comparisons below and does not crash the test.
    const QJsonObject first = summary["boards"].toArray().at(0).toObject();
    EXPECT_EQ(first["chip"].toString(), "ESP8266EX");
    EXPECT_EQ(first["mac"].toString(), "18:fe:34:12:34:56");

    // A failure: an error record, a summary that says so, one line on stderr.
    board.control("reset rom");
    // The write above started at 0x10000, so nothing in this test has put this data at 0x0 and the
    // check has to fail.
    const Outcome failed = onBoard(board, {"--json", "verify-flash", "0x0", file("e.bin", pattern(5000, 9))});
    EXPECT_EQ(failed.code, 1);
    expectOneErrorLine(failed, "Verification failed");
    const QStringList lines = failed.outLines();
    // Makes sure that the second line from the end exists. The order is fixed: the error record
    // comes just before the summary, which is last.
    ASSERT_GE(lines.size(), 2);
    const QJsonObject error = QJsonDocument::fromJson(lines[lines.size() - 2].toUtf8()).object();
    EXPECT_EQ(error["event"].toString(), "error");
    EXPECT_TRUE(error["message"].toString().startsWith("Verification failed"))
        << lines[lines.size() - 2].toStdString();
    const QJsonObject failedSummary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    EXPECT_FALSE(failedSummary["ok"].toBool());
    EXPECT_TRUE(failedSummary["boards"].toArray().at(0).toObject()["error"].toString().startsWith(
        "Verification failed"));
}

// A failure on one board must not stop the other. The good board ends up with the complete file,
// while the exit code speaks for the whole run and is 1.
TEST_F(Cli, TwoBoardsAtOnceOneFails) {
    testsupport::VirtualBoardProcess good;
    testsupport::VirtualBoardProcess bad;
    // The third flash data block (opcode 0x03, seq 2) is refused by one board.
    ASSERT_TRUE(bad.control("fault refuse-block 3 2").startsWith("ok"));
    const QByteArray data = pattern(20000, 5);
    const Outcome run = romlink({"-p", good.url(), "-p", bad.url(), "--no-stub", "--after", "no_reset",
                                 "write-flash", "0x10000", file("fw.bin", data)});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(good.flash(0x10000, data.size()), data);
    // Every board line names its board; the table says how each fared.
    bool tableSeen = false;
    // The line that starts with PORT opens the table. Lines before it come from two boards at once
    // and need a prefix; the rows after it are checked separately below.
    for (const QString& line : run.outLines()) {
        if (line.startsWith("PORT")) {
            tableSeen = true;
        } else if (!tableSeen) {
            EXPECT_TRUE(line.startsWith("[" + good.url() + "] ") || line.startsWith("[" + bad.url() + "] "))
                << line.toStdString();
        }
    }
    ASSERT_TRUE(tableSeen) << run.out.toStdString();
    // Takes the text behind the first PORT, which begins with the rest of the heading line; mid(1)
    // drops that piece and leaves one row per board.
    const QStringList rows = run.out.section("PORT", 1).split('\n', Qt::SkipEmptyParts).mid(1);
    ASSERT_EQ(rows.size(), 2) << run.out.toStdString();
    // The rows follow the order of the -p options, not the order in which the boards finished.
    EXPECT_TRUE(rows[0].startsWith(good.url()) && rows[0].contains("ESP8266EX") &&
                rows[0].contains("18:fe:34:12:34:56") && rows[0].endsWith(" ok"))
        << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith(bad.url()) &&
                rows[1].contains("FAILED: Failed to write to target Flash after seq 2"))
        << rows[1].toStdString();
    expectOneErrorLine(run, "[" + bad.url() + "] error: Failed to write to target Flash after seq 2");
}

// Works on files alone, with no board: ELF to image, image to report, images to archive.
TEST_F(Cli, ImageCommands) {
    const std::string elf = testsupport::ElfWriter(94, 0x40100004)
                                .code(".text", 0x40100000, std::string(100, '\x01'))
                                .data(".data", 0x3FFE8000, std::string(16, '\x02'))
                                .code(".irom0.text", 0x40210000, std::string(64, '\x03'))
                                .bytes();
    const QString elfPath = file("app.elf", QByteArray(elf.data(), int(elf.size())));
    Outcome run = romlink(
        {"--chip", "esp8266", "elf2image", elfPath, "-o", dir.filePath("app.bin"), "--flash-size", "1MB"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // One ELF gives two files, named after -o with the flash address added. The chip maps its
    // flash from 0x40200000, so the section at 0x40210000 belongs at 0x10000.
    const QString ram = dir.filePath("app-0x00000.bin"), flashCode = dir.filePath("app-0x10000.bin");
    // Exactly the 64 bytes of the section: this file has no image header.
    EXPECT_EQ(contents(flashCode), QByteArray(64, '\x03'));

    run = romlink({"--chip", "esp8266", "image-info", ram});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // Only the size was given to elf2image, so dio and 40m are its defaults. The two segments are
    // .text and .data, as the flash code went to its own file.
    for (const char* expected : {"Format: ESP8266 image, version 1", "Entry point: 0x40100004",
                                 "Flash mode: dio", "Flash size: 1MB", "Flash frequency: 40m", "Segments: 2"})
        EXPECT_TRUE(run.outLines().contains(expected)) << expected << "\n" << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("(valid)"));

    QByteArray damaged = contents(ram);
    // The image header and the first segment's header take 8 bytes each, so byte 20 is segment
    // data. The file still parses, and only the checksum can tell that it is damaged.
    damaged[20] = static_cast<char>(damaged[20] ^ 0x40);
    run = romlink({"image-info", file("damaged.bin", damaged)});
    EXPECT_EQ(run.code, 1);
    expectOneErrorLine(run, "checksum does not match");
    run = romlink({"image-info", elfPath});
    EXPECT_EQ(run.code, 1);
    expectOneErrorLine(run, "Not a firmware image");

    const std::string app32 =
        testsupport::ElfWriter(243, 0x40380000).code(".iram0.text", 0x40380000, "RISCVCODE!!!").bytes();
    // Neither this call nor the image-info below names a chip, so ESP32-C3 has to be worked out
    // from the files themselves.
    run = romlink({"elf2image", file("c3.elf", QByteArray(app32.data(), int(app32.size()))), "-o",
                   dir.filePath("c3.bin")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    run = romlink({"image-info", dir.filePath("c3.bin")});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.outLines().contains("Chip: ESP32-C3")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("SHA-256 digest: ")) << run.out.toStdString();

    // The archive the window flashes: the window's own reader takes it.
    const QString zip = dir.filePath("fw.zip");
    run = romlink({"pack-archive", "-o", zip, "0x0", ram, "0x10000", flashCode});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const firmwarefile::Firmware firmware = firmwarefile::readFirmware(zip);
    EXPECT_TRUE(firmware.isArchive());
    // An ASSERT, since the lines below index both entries. They are expected in the order of the
    // arguments.
    ASSERT_EQ(firmware.entries().size(), 2);
    EXPECT_EQ(firmware.entries()[0].address, 0u);
    EXPECT_EQ(firmware.readImage(firmware.entries()[0]), contents(ram));
    EXPECT_EQ(firmware.entries()[1].address, 0x10000u);
    EXPECT_EQ(firmware.readImage(firmware.entries()[1]), QByteArray(64, '\x03'));
    // The first file is longer than 16 bytes, so one placed at 0x10 starts inside it. A refused
    // archive must not leave a file behind either.
    run = romlink({"pack-archive", "-o", dir.filePath("bad.zip"), "0x0", ram, "0x10", flashCode});
    EXPECT_EQ(run.code, 2);
    expectOneErrorLine(run, "overlap");
    EXPECT_FALSE(QFile::exists(dir.filePath("bad.zip")));
    // What the window would refuse is not packed either.
    for (const QStringList& args :
         {QStringList{"0x0", file("empty.bin", "")}, QStringList{"0xFFFFF0", ram}}) {
        // 0xFFFFF0 is 16 bytes below the 16 MiB mark and the image is longer than that. Both
        // rounds reuse the name bad.zip, so a file left by one would also fail the next.
        run = romlink(QStringList{"pack-archive", "-o", dir.filePath("bad.zip")} + args);
        EXPECT_EQ(run.code, 2) << args.join(' ').toStdString();
        expectOneErrorLine(run, args[0] == "0x0" ? "is empty" : "ends past 16 MiB");
        EXPECT_FALSE(QFile::exists(dir.filePath("bad.zip")));
    }
}

} // namespace
