// The source rule: which text of the version box becomes which firmware source.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kestrovFlasher/firmware/firmwaresource.h"

namespace {

// Checks how resolveFirmwareSource chooses between the source stored with a list entry and the
// text typed by the user. Text equal to the current entry's text yields that entry's source,
// unchecked; other text counts when it is an https address or an existing path, and is invalid
// otherwise. The fixture supplies a real file and folder for the path cases. Nothing is fetched,
// so the address here need not answer.
const QString URL = QStringLiteral("https://127.0.0.1:1/releases/esp32.qd32");
const QString ENTRY = QStringLiteral("ESP32 (1.4.2)");

// Makes both sides of a comparison printable, so a failure shows the source itself or "<invalid>".
std::string shown(const std::optional<QString>& source) {
    return source ? source->toStdString() : std::string("<invalid>");
}

class SourceRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Only existence matters to the rule, so the file stays empty.
        QFile file(dir.filePath("fw.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(SourceRuleTest, BranchesOfTheRule) {
    struct Case {
        const char* name;
        QString text;
        QString entryText;
        QVariant entrySource;
        std::optional<QString> expected;
    };
    // An invalid QVariant means that the entry carries no source.
    const QVariant none;
    const QList<Case> cases = {
        {"listed entry: its source", ENTRY, ENTRY, URL, URL},
        {"listed entry: source taken unchecked", ENTRY, ENTRY, QStringLiteral("ftp://h/x"),
         QStringLiteral("ftp://h/x")},
        {"file entry whose file is gone", "File: /gone.bin", "File: /gone.bin", QStringLiteral("/gone.bin"),
         QStringLiteral("/gone.bin")},
        {"one character changed", "ESP32 (1.4.3)", ENTRY, URL, std::nullopt},
        {"entry text plus a blank", ENTRY + " ", ENTRY, URL, std::nullopt},
        {"typed address", "https://h/fw.bin", ENTRY, URL, QStringLiteral("https://h/fw.bin")},
        {"upper-case scheme is no address", "HTTPS://h/fw.bin", ENTRY, URL, std::nullopt},
        {"plain http is no address", "http://h/fw.bin", ENTRY, URL, std::nullopt},
        {"existing file", path("fw.bin"), ENTRY, URL, path("fw.bin")},
        {"existing directory", path("folder"), ENTRY, URL, path("folder")},
        {"neither", path("missing.bin"), ENTRY, URL, std::nullopt},
        {"no current entry, empty text", "", "", none, std::nullopt},
        {"no current entry, typed address", "https://h/a", "", none, QStringLiteral("https://h/a")},
        // An entry typed and confirmed with Return has no source: its text is typed text.
        {"sourceless entry: address", "https://h/b", "https://h/b", none, QStringLiteral("https://h/b")},
        {"sourceless entry: file", path("fw.bin"), path("fw.bin"), none, path("fw.bin")},
        {"sourceless entry: anything else", "ESP32 latest", "ESP32 latest", none, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(resolveFirmwareSource(c.text, c.entryText, c.entrySource)), shown(c.expected));
    }
}

TEST_F(SourceRuleTest, OtherSchemesAreRelativePathsWhenSuchFilesExist) {
    // The current directory belongs to the whole process, so it is noted here and put back at the
    // end.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir(dir.path()).mkpath("HTTPS:/h"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("http:/h"));
    for (const char* name : {"HTTPS:/h/fw.bin", "http:/h/fw.bin"}) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const QString text : {"HTTPS://h/fw.bin", "http://h/fw.bin"}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(shown(resolveFirmwareSource(text, ENTRY, URL)), text.toStdString());
    }
    // Also leaves the temporary directory before it is removed.
    QDir::setCurrent(previous);
}
