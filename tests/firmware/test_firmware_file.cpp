// Reading firmware files: plain images and archives, told apart by content.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/ZipFixture.h"
#include "kestrovFlasher/firmware/firmwarefile.h"

using firmwarefile::readFirmware;
using testsupport::writeFile;
using testsupport::writeZip;

class FirmwareFile : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(FirmwareFile, PlainImageIsOneImageAtZeroWhateverItsName) {
    const QByteArray image("\xE9\x03\x02\x20plain image bytes", 20);
    for (const QString name : {"firmware.bin", "firmware.qd32", "firmware.zip"}) {
        writeFile(path(name), image);
        const auto firmware = readFirmware(path(name));
        EXPECT_FALSE(firmware.archive) << name.toStdString();
        ASSERT_EQ(firmware.entries.size(), 1);
        EXPECT_TRUE(firmware.entries[0].image);
        EXPECT_EQ(firmware.entries[0].address, 0u);
        EXPECT_EQ(firmware.entries[0].data, image);
    }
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
    ASSERT_TRUE(firmware.archive);
    struct Expected {
        const char* name;
        bool image;
        uint32_t address;
        const char* data;
    } expected[] = {{"0x0", true, 0x0, "boot"},
                    {"readme.txt", false, 0, ""},
                    {"0X2000", false, 0, ""},
                    {"images/0x3000", false, 0, ""},
                    {"0x10000", true, 0x10000, "app"},
                    {"0xAbC", true, 0xABC, "mixed case digits"}};
    ASSERT_EQ(firmware.entries.size(), int(std::size(expected)));
    for (int i = 0; i < firmware.entries.size(); ++i) {
        const auto& entry = firmware.entries[i];
        EXPECT_EQ(entry.name.toStdString(), expected[i].name);
        EXPECT_EQ(entry.image, expected[i].image) << expected[i].name;
        EXPECT_EQ(entry.address, expected[i].address) << expected[i].name;
        if (entry.image) {
            EXPECT_EQ(entry.data, QByteArray(expected[i].data));
        }
    }
}

TEST_F(FirmwareFile, ArchiveWithoutAddressEntriesHasNoImage) {
    writeZip(path("docs.zip"), {{"readme.txt", "hello"}, {"config.json", "{}"}});
    const auto firmware = readFirmware(path("docs.zip"));
    EXPECT_TRUE(firmware.archive);
    for (const auto& entry : firmware.entries)
        EXPECT_FALSE(entry.image);
}

TEST_F(FirmwareFile, EntryThatIsNoHexNumberFailsTheWholeFile) {
    for (const QString bad : {"0x1000.bin", "0x", "0x12g4", "0x100000000"}) {
        writeZip(path("bad.zip"), {{"0x0", "boot"}, {bad, "app"}});
        try {
            readFirmware(path("bad.zip"));
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(bad.toStdString()), std::string::npos) << e.what();
        }
    }
}

TEST_F(FirmwareFile, MissingFileOrDirectoryFailsWithItsPath) {
    for (const QString name : {"missing.bin", ""}) {
        const QString target = name.isEmpty() ? dir.path() : path(name);
        try {
            readFirmware(target);
            ADD_FAILURE() << "read " << target.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(target.toStdString()), std::string::npos) << e.what();
        }
    }
}

// An archive's directory states each entry's size; a forged one must not
// make the reader take that much memory (or overflow), only refuse the file.
TEST_F(FirmwareFile, EntrySizeBeyondAnyFlashIsRefusedBeforeReading) {
    writeZip(path("real.zip"), {{"0x1000", QByteArray(200, '\xE9')}});
    QFile real(path("real.zip"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray original = real.readAll();
    auto withStatedSize = [&](quint32 size) {
        QByteArray forged = original;
        auto put = [&](int at) {
            for (int i = 0; i < 4; ++i)
                forged[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        };
        put(22);                             // local header: uncompressed size
        put(forged.indexOf("PK\x01\x02") + 24);  // central directory entry
        writeFile(path("forged.zip"), forged);
    };
    struct Case {
        quint32 statedSize;
        bool tooLarge;
    };
    const Case cases[] = {
        {0x80000010u, true},        // negative as an int
        {0x7FFFFFFFu, true},         // largest int
        {64u * 1024 * 1024 + 1, true},
        {64u * 1024 * 1024, false},  // allowed size; the data then falls short
    };
    for (const Case& c : cases) {
        withStatedSize(c.statedSize);
        try {
            readFirmware(path("forged.zip"));
            ADD_FAILURE() << "accepted a stated size of " << c.statedSize;
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find("too large") != std::string::npos, c.tooLarge) << c.statedSize << ": " << message;
            EXPECT_NE(message.find("0x1000"), std::string::npos) << message;
        }
    }
}
