// What the monitor and the log table write to files and the clipboard.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrovFlasher/services/serialmonitor.h"
#include "kestrovFlasher/services/textexport.h"
#include "support/QtPrinters.h"

// Compares the exported text byte for byte: csvField quotes a single field, csv joins fields into
// records, textLines and tabSeparated build plain text. writeWholeFile is checked on a real
// temporary folder; it returns a reason on failure and nothing on success. The last test covers
// the time stamp in front of a monitor line.
TEST(CsvExport, QuotesCommasQuotesAndLineBreaksOnly) {
    const struct {
        const char* field;
        const char* written;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"crlf\r\n", "\"crlf\r\n\""},
        {" spaces kept ", " spaces kept "},
        {"tab\tkept", "tab\tkept"},
        {"semi;colon", "semi;colon"},
        {"\xC3\xA4 umlaut", "\xC3\xA4 umlaut"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textexport::csvField(QString::fromUtf8(c.field)), QString::fromUtf8(c.written)) << c.field;
}

TEST(CsvExport, RecordsEndWithCrLfInUtf8) {
    EXPECT_EQ(textexport::csv({}), QByteArray());
    // The field "Fü" with its own quotes gets them doubled inside an outer pair, while its bare
    // line feed stays as it is. Three empty fields still leave two commas.
    EXPECT_EQ(textexport::csv({{"Zeit", "IP", "Message"},
                               {"21:03:04", "10.0.0.7", "wifi, ok"},
                               {"21:03:05", "::1", QString::fromUtf8("\"F\xC3\xBC\"\nnext")},
                               {"", "", ""}}),
              QByteArray("Zeit,IP,Message\r\n"
                         "21:03:04,10.0.0.7,\"wifi, ok\"\r\n"
                         "21:03:05,::1,\"\"\"F\xC3\xBC\"\"\nnext\"\r\n"
                         ",,\r\n"));
}

TEST(TextExport, LinesAndClipboardRows) {
    EXPECT_EQ(textexport::textLines({}), QByteArray());
    // A single empty line differs from no lines at all.
    EXPECT_EQ(textexport::textLines({""}), QByteArray("\n"));
    EXPECT_EQ(textexport::textLines({"boot", "", QString::fromUtf8("\xC3\xA4")}),
              QByteArray("boot\n\n\xC3\xA4\n"));
    // Line feeds stand between rows only, and an empty last field keeps its tab.
    EXPECT_EQ(textexport::tabSeparated({{"21:03:04", "10.0.0.7", "a b"}, {"x", "y", ""}}),
              QString("21:03:04\t10.0.0.7\ta b\nx\ty\t"));
}

TEST(TextExport, WritesTheWholeFileOrLeavesTheOldOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    // False means success here, as the result holds a value only when there is a reason to report.
    ASSERT_FALSE(textexport::writeWholeFile(path, "first\n"));
    ASSERT_FALSE(textexport::writeWholeFile(path, "second\n"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second\n"));
    file.close();

    // A folder that does not exist, and one that may not be written: the
    // reason comes back and nothing is left behind.
    EXPECT_TRUE(textexport::writeWholeFile(dir.filePath("missing/out.txt"), "x"));
    // Root may write in spite of the permission bits, so the case would not fail there.
    if (geteuid() != 0) {
        const QString locked = dir.filePath("locked");
        ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
        // Without the write bit no file can be created, but the folder can still be listed for the
        // check below.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const auto reason = textexport::writeWholeFile(locked + "/out.txt", "x");
        ASSERT_TRUE(reason);
        EXPECT_FALSE(reason->isEmpty());
        EXPECT_TRUE(QDir(locked).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    }
    // Hidden entries are listed too, so a leftover temporary file would be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"out.txt"}));
}

TEST(MonitorLines, TimestampInFront) {
    // Milliseconds are padded to three digits, 42 to 042.
    EXPECT_EQ(services::stampedLine("boot ok", QTime(7, 5, 3, 42)), QString("[07:05:03.042] boot ok"));
    EXPECT_EQ(services::stampedLine("", QTime(23, 59, 59, 999)), QString("[23:59:59.999] "));
}
