// Writing firmware to the virtual board in-process: block reports, archive
// runs and what ends up in the flash.
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "VirtualChip.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "support/QtPrinters.h"
#include "support/TestStub.h"

using namespace flashjobs;
using firmwarefile::Firmware;
using firmwarefile::Segment;

namespace {

struct Report {
    QString text;
    int percent;
    bool operator==(const Report& o) const { return text == o.text && percent == o.percent; }
};

QByteArray randomBytes(int size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : data)
        c = static_cast<char>(generator.generate() & 0xFF);
    return data;
}

class FlashWrites : public ::testing::Test {
protected:
    void SetUp() override {
        vchip::Config config;
        config.bootMode = vchip::Mode::Rom;
        chip = std::make_unique<vchip::VirtualChip>(config, clock);
        romlink::LinkContext link;
        link.clock = clock;
        link.stubs = testsupport::testStubs();
        link.console = [](const std::string&) {};
        auto rom = romlink::ESPLoader::detect_chip(chip->hostPort(), 115200, "no_reset", false, 1, link);
        esp = rom->run_stub();
        esp->change_baud(JOB_BAUDRATE);
    }

    ProgressChannel recorder() {
        return [this](const QString& text, int percent) { reports.push_back({text, percent}); };
    }
    QByteArray flashAt(uint32_t offset, int length) const {
        const auto bytes = chip->flash(offset, static_cast<uint32_t>(length));
        return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
    }

    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    std::unique_ptr<vchip::VirtualChip> chip;
    romlink::LoaderPtr esp;
    std::vector<Report> reports;
};

}  // namespace

TEST_F(FlashWrites, NineteenCompressedBlocksReportAddressesAndPercentages) {
    // Random data does not compress: just over 300000 compressed bytes.
    const QByteArray image = randomBytes(300000, 7);
    const int compressed = firmwarefile::compressImage(image).size();
    ASSERT_GT(compressed, 18 * 16384);
    ASSERT_LE(compressed, 19 * 16384);
    flashBlock(image, recorder(), *esp, 0x1000);

    ASSERT_EQ(reports.size(), 19u);
    for (uint32_t seq = 0; seq < 19; ++seq) {
        const QString address = QStringLiteral("%1").arg(0x1000 + seq * 0x4000, 8, 16, QLatin1Char('0'));
        EXPECT_EQ(reports[seq].text, QStringLiteral("Writing at 0x%1...").arg(address));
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
    Firmware firmware;
    firmware.archive = true;
    const QByteArray boot = randomBytes(40000, 1);
    QByteArray app = randomBytes(20000, 2) + QByteArray(60000, '\0');  // code and zero fill
    firmware.entries = {{"0x0", true, 0x0, boot}, {"notes.txt", false, 0, {}}, {"0x10000", true, 0x10000, app}};
    QStringList console;
    writeFirmware(firmware, recorder(), *esp, *clock, [&](const QString& line) { console << line; });

    EXPECT_EQ(console, QStringList({"Segment: 0x0 / 0 Size: 40000", "Cannot handle notes.txt",
                                    "Segment: 0x10000 / 65536 Size: 80000"}));
    // Two runs, each from its first block to 100 %, the second from 0x10000.
    std::vector<size_t> runStarts;
    for (size_t i = 0; i < reports.size(); ++i)
        if (i == 0 || reports[i].percent < reports[i - 1].percent)
            runStarts.push_back(i);
    ASSERT_EQ(runStarts.size(), 2u);
    EXPECT_EQ(reports[runStarts[0]].text, QStringLiteral("Writing at 0x00000000..."));
    EXPECT_EQ(reports[runStarts[1]].text, QStringLiteral("Writing at 0x00010000..."));
    EXPECT_EQ(reports[runStarts[1] - 1].percent, 100);
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(flashAt(0, boot.size()), boot);
    EXPECT_EQ(flashAt(0x10000, app.size()), app);
}

TEST_F(FlashWrites, RefusedBlockEndsTheWriteWithTheLinksMessage) {
    vchip::Faults faults;
    faults.refuseBlock = vchip::BlockRefusal{0x11, 1};
    chip->setFaults(faults);
    try {
        flashBlock(randomBytes(50000, 3), recorder(), *esp, 0);
        FAIL() << "a refused block went unnoticed";
    } catch (const romlink::FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to"), std::string::npos) << e.what();
    }
    EXPECT_EQ(reports.size(), 2u);  // the refused block was the second
}

TEST_F(FlashWrites, EmptyArchiveWritesNothing) {
    Firmware firmware;
    firmware.archive = true;
    firmware.entries = {{"readme.txt", false, 0, {}}};
    const auto before = chip->commandCount();
    writeFirmware(firmware, recorder(), *esp, *clock, [](const QString&) {});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(chip->commandCount(), before);
}
