// Reading firmware files: plain images and archives, told apart by content,
// and the damaged or hostile files that must never reach a board.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

#include "kestrovFlasher/base/resources.h"
#include "kestrovFlasher/firmware/firmwarefile.h"
#include "support/HostileFirmware.h"
#include "support/ZipFixture.h"

using firmwarefile::readFirmware;
using firmwarefile::Refusal;
using testsupport::RawEntry;
using testsupport::rawZip;
using testsupport::writeFile;
using testsupport::writeZip;

namespace {

using testsupport::patternBytes;

// The message of the Refusal that reading the file throws, or a note that
// it threw none.
std::string refusalOf(const QString& path) {
    try {
        readFirmware(path);
    } catch (const Refusal& e) {
        return e.what();
    } catch (const std::exception& e) {
        // The prefix makes an exception of the wrong type fail a comparison with an expected
        // refusal, even if its text is the same.
        return std::string("not a refusal: ") + e.what();
    }
    return "accepted";
}

} // namespace

class FirmwareFile : public ::testing::Test {
protected:
    // Only joins the name to the test's own folder. Nothing is created, so the result can also
    // stand for a missing file.
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(FirmwareFile, PlainImageIsOneImageAtZeroWhateverItsName) {
    // The explicit length is the size expected below, so the two numbers must change together.
    const QByteArray image("\xE9\x03\x02\x20plain image bytes", 20);
    // The .zip name is the misleading one: these bytes do not start like an archive, so it must
    // still give a single plain image.
    for (const QString name : {"firmware.bin", "firmware.qd32", "firmware.zip"}) {
        writeFile(path(name), image);
        const auto firmware = readFirmware(path(name));
        EXPECT_FALSE(firmware.isArchive()) << name.toStdString();
        // An ASSERT, because the next line indexes the list and must not run when it is empty.
        ASSERT_EQ(firmware.entries().size(), 1);
        const auto& entry = firmware.entries()[0];
        EXPECT_TRUE(entry.image);
        EXPECT_EQ(entry.address, 0u);
        EXPECT_EQ(entry.size, 20u);
        EXPECT_EQ(firmware.readImage(entry), image);
    }
}

TEST_F(FirmwareFile, PlainImageWithArchiveBytesInsideStaysPlain) {
    // An image may carry a zip end record somewhere (bundled web files); only
    // a file that starts like an archive is judged as one.
    const QByteArray image = QByteArray("\xE9\x03\x02\x20", 4) + patternBytes(3000, 3) +
                             QByteArray("PK\x05\x06\0\0\0\0\x01\0\x01\0", 12) + patternBytes(500, 5);
    writeFile(path("fw.bin"), image);
    const auto firmware = readFirmware(path("fw.bin"));
    EXPECT_FALSE(firmware.isArchive());
    ASSERT_EQ(firmware.entries().size(), 1);
    EXPECT_EQ(firmware.readImage(firmware.entries()[0]), image);
}

TEST_F(FirmwareFile, ArchiveEntriesInDirectoryOrderWithTheirAddresses) {
    // Named .bin on purpose: the content decides, not the name.
    writeZip(path("bundle.bin"), {{"0x0", "boot"},
                                  {"readme.txt", "hello"},
                                  {"0X2000", "upper-case prefix"},
                                  {"images/0x3000", "in a folder"},
                                  {"0x10000", "app"},
                                  {"0xAbC", "mixed case digits"}});
    const auto firmware = readFirmware(path("bundle.bin"));
    ASSERT_TRUE(firmware.isArchive());
    // Only a lower-case 0x at the very start of the name marks an address, while the digits may
    // mix cases: 0xAbC is 0xABC. The other names stay listed as non-images with address 0, so the
    // image flag, not the address, tells them from the real entry at 0x0.
    struct Expected {
        const char* name;
        bool image;
        uint32_t address;
        const char* data;
    } expected[] = {{"0x0", true, 0x0, "boot"},        {"readme.txt", false, 0, ""},
                    {"0X2000", false, 0, ""},          {"images/0x3000", false, 0, ""},
                    {"0x10000", true, 0x10000, "app"}, {"0xAbC", true, 0xABC, "mixed case digits"}};
    ASSERT_EQ(firmware.entries().size(), int(std::size(expected)));
    for (int i = 0; i < firmware.entries().size(); ++i) {
        const auto& entry = firmware.entries()[i];
        EXPECT_EQ(entry.name.toStdString(), expected[i].name);
        EXPECT_EQ(entry.image, expected[i].image) << expected[i].name;
        EXPECT_EQ(entry.address, expected[i].address) << expected[i].name;
        // Size and data are compared for images only; the empty data strings of the other rows are
        // placeholders.
        if (entry.image) {
            EXPECT_EQ(entry.size, qstrlen(expected[i].data)) << expected[i].name;
            EXPECT_EQ(firmware.readImage(entry), QByteArray(expected[i].data));
        }
    }
}

TEST_F(FirmwareFile, ImagesUpToTheLargestFlashAndEndingAtItAreTaken) {
    // 16 MiB at 0 in an archive, and entries that end exactly where the next
    // begins or where the largest flash ends.
    const QByteArray full(16 << 20, '\0');
    // Deflating the 16777216 zero bytes keeps the archive tiny, while the reader still has to
    // accept and unpack the full size.
    writeFile(path("full.zip"), rawZip({RawEntry("0x0", full, RawEntry::Deflated)}));
    const auto whole = readFirmware(path("full.zip"));
    ASSERT_EQ(whole.entries().size(), 1);
    EXPECT_EQ(whole.entries()[0].size, 16u << 20);
    EXPECT_EQ(whole.readImage(whole.entries()[0]).size(), 16 << 20);

    // An end address is exclusive: 0x0 + 0x1000 gives 0x1000, where the second entry starts, so
    // the two do not overlap. 0xfff000 + 0x1000 gives 0x1000000, exactly 16 MiB. The gap between
    // the second and third entries is allowed.
    writeFile(path("edges.zip"),
              rawZip({RawEntry("0x0", patternBytes(0x1000, 3)), RawEntry("0x1000", patternBytes(0x1000, 5)),
                      RawEntry("0xfff000", patternBytes(0x1000, 7))}));
    const auto edges = readFirmware(path("edges.zip"));
    EXPECT_EQ(edges.entries().size(), 3);
    EXPECT_NO_THROW(edges.checkFits(16u << 20));
}

TEST_F(FirmwareFile, ArchiveWithoutAddressEntriesHasNoImage) {
    writeZip(path("docs.zip"), {{"readme.txt", "hello"}, {"config.json", "{}"}});
    const auto firmware = readFirmware(path("docs.zip"));
    // Reading does not refuse such an archive, so a caller has to find out for itself that there
    // is nothing to write.
    EXPECT_TRUE(firmware.isArchive());
    for (const auto& entry : firmware.entries())
        EXPECT_FALSE(entry.image);
}

TEST_F(FirmwareFile, EntryThatIsNoHexNumberFailsTheWholeFile) {
    // The number parser alone would take blanks, a sign or a second "0x".
    for (const QString bad :
         {"0x1000.bin", "0x", "0x12g4", "0x100000000", "0x 1000", "0x0x1000", "0x+1000", "0x1000 "}) {
        // The valid 0x0 entry shows that one bad name refuses the whole archive and that the good
        // part is not offered alone.
        writeZip(path("bad.zip"), {{"0x0", "boot"}, {bad, "app"}});
        const std::string message = refusalOf(path("bad.zip"));
        EXPECT_NE(message.find(bad.toStdString()), std::string::npos) << message;
    }
}

TEST_F(FirmwareFile, MissingFileOrDirectoryFailsWithItsPath) {
    // The empty name stands for the directory itself, which exists but cannot be read as a file.
    for (const QString name : {"missing.bin", ""}) {
        const QString target = name.isEmpty() ? dir.path() : path(name);
        try {
            readFirmware(target);
            ADD_FAILURE() << "read " << target.toStdString();
        } catch (const std::runtime_error& e) {
            // Caught as a runtime_error and not as a Refusal: this test asks only that the path is
            // named, not for a particular type.
            EXPECT_NE(std::string(e.what()).find(target.toStdString()), std::string::npos) << e.what();
        }
    }
}

// The image that several tests below put at 0x0. Its 1000 bytes are patterned, so one test can
// find them again inside an archive.
const QByteArray boot = testsupport::patternBytes(1000, 7);

TEST_F(FirmwareFile, DamagedAndHostileFilesAreRefusedWithTheirReason) {
    // The same table drives the German test below, so a new entry there is checked for its exact
    // English text here and for having a translation there.
    for (const auto& file : testsupport::hostileFirmwareFiles()) {
        const QString target = path("hostile.bin");
        writeFile(target, file.bytes());
        // The whole text is compared, so a file refused for a different reason than the one it was
        // built for fails the test.
        EXPECT_EQ(refusalOf(target), file.refusalFor(target).toStdString()) << file.what;
    }
}

TEST_F(FirmwareFile, PlainFileOfSeveralGigabytesIsRefusedBySize) {
    // Sparse: five GiB that take no room on disk.
    QFile huge(path("huge.bin"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // The ll suffix is needed because 5 << 30 does not fit in a 32-bit int. The size, 5368709120,
    // is also past 32 bits: cut to 32 bits it would be reported as 1073741824, and the comparison
    // below would fail.
    ASSERT_TRUE(huge.resize(5ll << 30));
    huge.close();
    EXPECT_EQ(refusalOf(path("huge.bin")),
              QStringLiteral(
                  "The firmware file %1 is 5368709120 bytes, more than the largest flash (16 MiB) can hold.")
                  .arg(path("huge.bin"))
                  .toStdString());
}

TEST_F(FirmwareFile, RefusalsNameTheSourceTheUserChose) {
    // A download lives in the cache under a hashed name; texts name its address.
    writeFile(path("0123abcd.bin"), QByteArray());
    try {
        // The second argument takes the place of the path in the message, while the bytes still
        // come from the first.
        readFirmware(path("0123abcd.bin"), "https://example.invalid/fw/decoder.bin");
        FAIL() << "accepted";
    } catch (const Refusal& e) {
        EXPECT_STREQ(e.what(), "The firmware file https://example.invalid/fw/decoder.bin is empty.");
    }
}

TEST_F(FirmwareFile, ImagesThatEndPastTheBoardsFlashAreRefused) {
    const uint64_t oneMiB = 1 << 20;
    // The limit is 0x100000, and an end equal to it fits. 0xf8000 + 0x10000 gives 0x108000, which
    // is 0x8000 too far; 0xff000 + 0x1001 gives 0x100001, one byte too far; 0xff000 + 0x1000 just
    // fits. A plain image has no entry to name, so its text gives the size of the file instead.
    // {f} stands for the path, which is known only at run time.
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* refusal; // empty: it fits
    } cases[] = {
        {"archive entry ending 0x8000 past 1 MiB",
         rawZip({RawEntry("0x0", boot), RawEntry("0xf8000", QByteArray(0x10000, '\1'))}),
         "Archive entry \"0xf8000\" in {f} ends at 0x00108000, past the end of the board's flash (1 MiB)."},
        {"archive entry ending one byte past 1 MiB", rawZip({RawEntry("0xff000", QByteArray(0x1001, '\1'))}),
         "Archive entry \"0xff000\" in {f} ends at 0x00100001, past the end of the board's flash (1 MiB)."},
        {"archive entry ending at 1 MiB", rawZip({RawEntry("0xff000", QByteArray(0x1000, '\1'))}), ""},
        {"plain image of 1.5 MiB", QByteArray(0x180000, '\xE9'),
         "The firmware file {f} is 1572864 bytes, more than the board's flash (1 MiB) can hold."},
        {"plain image of 1 MiB", QByteArray(0x100000, '\xE9'), ""},
    };
    for (const Case& c : cases) {
        writeFile(path("fw.bin"), c.bytes);
        // Outside the try because reading has to succeed for each case: it judges against the
        // largest flash, and only checkFits knows the size of the board's.
        const auto firmware = readFirmware(path("fw.bin"));
        std::string message = "fits";
        try {
            firmware.checkFits(oneMiB);
        } catch (const Refusal& e) {
            message = e.what();
        }
        // An empty refusal string has the terminating zero as its first character, which selects
        // "fits", the value message keeps when nothing is thrown.
        const std::string expected =
            *c.refusal ? QString::fromUtf8(c.refusal).replace("{f}", path("fw.bin")).toStdString() : "fits";
        EXPECT_EQ(message, expected) << c.what;
    }
}

TEST_F(FirmwareFile, ImageChangedAfterTheCheckIsRefusedWhenRead) {
    // The file stays open from the check to the writing; if its bytes change
    // in between, the checksum catches it.
    const QByteArray archive = rawZip({RawEntry("0x0", boot)});
    writeFile(path("fw.zip"), archive);
    // Must come before the change below, so that the archive passes the first check with its
    // original bytes.
    const auto firmware = readFirmware(path("fw.zip"));
    QFile file(path("fw.zip"));
    // ReadWrite keeps the contents; WriteOnly alone would truncate the file, and the test would no
    // longer be about one changed byte.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The search finds the start of the image data in the archive, and 500 more lands in the
    // middle of its 1000 bytes. The headers and the directory stay as they were, so only the
    // checksum can show the change.
    const int at = archive.indexOf(boot.left(16)) + 500;
    file.seek(at);
    // XOR with 0x40 flips one bit, so the byte is certain to differ whatever it was, and the
    // length stays the same.
    file.write(QByteArray(1, static_cast<char>(archive[at] ^ 0x40)));
    // QFile buffers writes; closing brings the changed byte to the file before readImage looks at
    // it.
    file.close();
    try {
        firmware.readImage(firmware.entries()[0]);
        FAIL() << "changed data was read";
    } catch (const Refusal& e) {
        EXPECT_EQ(
            std::string(e.what()),
            QStringLiteral("Archive entry \"0x0\" in %1 is damaged: its data does not match its checksum.")
                .arg(path("fw.zip"))
                .toStdString());
    }
}

TEST_F(FirmwareFile, EveryRefusalHasAGermanText) {
    QTranslator german;
    ASSERT_TRUE(german.load(resourceFile("i18n/German.qm")));
    // The translator applies to the whole application, so it is removed at the end; otherwise
    // later tests in this process would compare English texts with German ones.
    QCoreApplication::installTranslator(&german);
    const QString target = path("hostile.bin");
    for (const auto& file : testsupport::hostileFirmwareFiles()) {
        writeFile(target, file.bytes());
        const std::string message = refusalOf(target);
        // A refusal without a translation falls back to its English source text, so differing from
        // that text shows that a German one exists. The two checks after it make sure that the
        // path survived translation and that the exception was still a Refusal.
        EXPECT_NE(message, file.refusalFor(target).toStdString()) << file.what;
        EXPECT_NE(message.find(target.toStdString()), std::string::npos) << message;
        EXPECT_EQ(message.find("not a refusal"), std::string::npos) << message;
    }
    // Two exact texts follow, because the loop above would accept any wording that differs from
    // the English one.
    writeFile(target, rawZip({RawEntry("0x0", boot), RawEntry("0x0", boot)}));
    EXPECT_EQ(refusalOf(target),
              QStringLiteral("Das Firmware-Archiv %1 ist beschädigt: zwei Einträge haben denselben "
                             "Namen. Bitte neu herunterladen oder neu erstellen.")
                  .arg(target)
                  .toStdString());
    writeFile(target, rawZip({RawEntry("0xf8000", QByteArray(0x10000, '\1'))}));
    std::string past;
    try {
        // This refusal needs its own step: the entry ends at 0x108000, which reading accepts, so
        // refusalOf would return "accepted". Only the check against 1 MiB throws.
        readFirmware(target).checkFits(1 << 20);
    } catch (const Refusal& e) {
        past = e.what();
    }
    EXPECT_EQ(past,
              QStringLiteral("Der Archiveintrag \"0xf8000\" in %1 endet bei 0x00108000, hinter dem Ende des "
                             "Flash-Speichers des Boards (1 MiB).")
                  .arg(target)
                  .toStdString());
    QCoreApplication::removeTranslator(&german);
}

// The size an archive's directory states for an entry is the archive
// writer's word: a forged one (past 2 GiB once crashed the reader) must only
// get the file refused, naming the entry, before memory is taken for it.
TEST_F(FirmwareFile, ForgedEntrySizesInTheDirectoryAreRefused) {
    writeZip(path("real.zip"), {{"0x1000", QByteArray(200, '\xE9')}});
    QFile real(path("real.zip"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray original = real.readAll();
    // 0x80000010 turns negative in a signed 32-bit int and 0x7FFFFFFF is the largest one. 16 MiB
    // plus one is just over the largest flash; exactly 16 MiB is not, but from address 0x1000 it
    // ends at 0x1001000, past it. 201 fits everywhere and is wrong only because the entry really
    // holds 200 bytes.
    for (const quint32 stated : {0x80000010u, 0x7FFFFFFFu, (16u << 20) + 1, 16u << 20, 201u}) {
        QByteArray forged = original;
        // Writes the stated size as four bytes, lowest first, as zip stores its numbers: 201
        // becomes C9 00 00 00.
        auto put = [&](int at) {
            for (int i = 0; i < 4; ++i)
                forged[at + i] = static_cast<char>((stated >> (8 * i)) & 0xFF);
        };
        put(22);                                // local header: uncompressed size
        // Both copies of the size get the same value, so a mere disagreement between the header
        // and the directory cannot be what refuses the file.
        put(forged.indexOf("PK\x01\x02") + 24); // central directory entry
        writeFile(path("forged.zip"), forged);
        try {
            // The refusal may come here or from readImage below; the test accepts either, so both
            // stay inside the try.
            const auto firmware = readFirmware(path("forged.zip"));
            for (const auto& entry : firmware.entries())
                if (entry.image)
                    firmware.readImage(entry);
            // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining sizes are still
            // tried.
            ADD_FAILURE() << "accepted a stated size of " << stated;
        } catch (const std::runtime_error& e) {
            // A failed allocation throws bad_alloc, which is not a runtime_error, so it would
            // escape this handler and fail the test.
            EXPECT_NE(std::string(e.what()).find("forged.zip"), std::string::npos)
                << stated << ": " << e.what();
        }
    }
}
