// The download cache against the virtual release repository.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kestrovFlasher/firmware/downloadcache.h"
#include "support/RepositoryFixture.h"

using releaserepo::Resource;
using testsupport::patternBytes;

namespace {

// Runs cache_download against a repository fixture and checks where the file lands, which progress
// is reported and what is left behind after a failure. The download helper passes the temporary
// folder as the cache and records each callback: percentages in call order in a list, texts in a
// set, so repeated texts collapse to one. Tests then compare those records, the folder's contents
// and the repository's request log. The records and the log accumulate over calls, so a test that
// judges a later call alone clears them first.
class DownloadCacheTest : public testsupport::RepositoryTest {
protected:
    QString download(const QString& uri) {
        return cache_download(
            cache.path(), trusting(),
            [this](const QString& text, int percent) {
                reports.append(percent);
                texts.insert(text);
            },
            uri);
    }
    // Hidden files are listed too, so a leftover whose name starts with a dot also counts as a
    // file in the cache.
    QStringList files() const { return QDir(cache.path()).entryList(QDir::Files | QDir::Hidden); }
    static QByteArray contentOf(const QString& path) {
        QFile file(path);
        // The marker text keeps a missing file from comparing equal to an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir cache;
    QList<int> reports;
    QSet<QString> texts;
};

} // namespace

TEST(CacheFileName, IsTheSha256OfTheAddressTextInLowerCaseHex) {
    EXPECT_EQ(cacheFileName("https://example.org/fw.bin"),
              "83942f337ef580ff73ab5ca25dca20494e414aed6eb2fe1e66262be9218cc7aa");
    // The non-ASCII letter pins the encoding that is hashed: Ü is two bytes in UTF-8 but one in
    // Latin-1, which gives another digest.
    EXPECT_EQ(cacheFileName(QString::fromUtf8("https://example.org/Ü.bin")),
              "ba05488fee11add273d3bd1b4314e85c4287b3e6e58a60d7f87e35139767e595");
}

TEST_F(DownloadCacheTest, KnownLengthReportsEachChunkSecondCallIsAHit) {
    repo.put("/fw.bin", patternBytes(10000));
    const QString uri = repo.url("/fw.bin");
    const QString path = download(uri);
    EXPECT_EQ(path, QDir(cache.path()).filePath(cacheFileName(uri)));
    // The values fit reads of 4096 bytes with the percentage rounded down: 4096 of 10000 gives 40,
    // 8192 gives 81 and the remaining 1808 bytes bring it to 100. The leading 0 is the report at
    // the start.
    EXPECT_EQ(reports, QList<int>({0, 40, 81, 100}));
    EXPECT_EQ(texts, QSet<QString>({"Downloading..."}));
    EXPECT_EQ(contentOf(path), patternBytes(10000));

    reports.clear();
    repo.clearRequests();
    EXPECT_EQ(download(uri), path);
    // A hit is silent: the callback is not called at all, so a caller cannot wait for a report of
    // 100 to know that the file is there.
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(repo.requests().isEmpty());
}

TEST_F(DownloadCacheTest, UnknownLengthReportsOnlyTheStart) {
    Resource resource;
    resource.body = patternBytes(20000);
    // With no total to divide by, no percentage can be worked out, so nothing follows the initial
    // 0.
    resource.sendContentLength = false;
    repo.put("/fw.bin", resource);
    const QString path = download(repo.url("/fw.bin"));
    EXPECT_EQ(reports, QList<int>({0}));
    EXPECT_EQ(contentOf(path), patternBytes(20000));
}

TEST_F(DownloadCacheTest, AddressesAreTakenCharacterForCharacter) {
    repo.put("/fw.bin", "plain");
    repo.put("/fw.bin/", "slash");
    const QString lower = QStringLiteral("https://localhost:%1/fw.bin").arg(repo.port());
    // Host names ignore case, so this reaches the same resource as the lower-case address, yet its
    // text hashes to another file name.
    const QString upper = QStringLiteral("https://LocalHost:%1/fw.bin").arg(repo.port());
    const QString slash = lower + "/";
    const QString paths[] = {download(lower), download(upper), download(slash)};
    EXPECT_EQ(files().size(), 3);
    EXPECT_EQ(repo.requests().size(), 3);
    EXPECT_EQ(contentOf(paths[0]), "plain");
    EXPECT_EQ(contentOf(paths[1]), "plain");
    EXPECT_EQ(contentOf(paths[2]), "slash");
}

TEST_F(DownloadCacheTest, FailedDownloadsLeaveNoFileAndTheNextCallFetchesAgain) {
    Resource notFound;
    notFound.status = 404;
    notFound.body = "<html>Not Found</html>";
    Resource cut;
    cut.body = patternBytes(10000);
    cut.cutAfter = 6000;
    struct Case {
        const char* name;
        Resource resource;
        const char* inMessage;
    };
    // The status texts of each failure are the HTTP helpers' (NetTest); here
    // what the cache adds: the address named, no cache file, a fresh fetch.
    const QList<Case> cases = {{"not found", notFound, "HTTP 404"}, {"cut connection", cut, "failed"}};
    const QString uri = repo.url("/fw.bin");
    // Both cases use one address. A file left by the first would make the second a hit that throws
    // nothing; the message would then stay empty and the searches below would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repo.put("/fw.bin", c.resource);
        std::string message;
        try {
            download(uri);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
        EXPECT_NE(message.find(uri.toStdString()), std::string::npos) << message;
        EXPECT_TRUE(files().isEmpty()) << files().join(", ").toStdString();
    }

    repo.put("/fw.bin", patternBytes(10000));
    repo.clearRequests();
    EXPECT_EQ(contentOf(download(uri)), patternBytes(10000));
    EXPECT_EQ(repo.requests().size(), 1);
}

TEST_F(DownloadCacheTest, UnwritableCacheDirectoryFailsWithTheFileSystemError) {
    repo.put("/fw.bin", "x");
    const QString dir = cache.filePath("no/such/dir");
    try {
        // Called directly because the fixture's helper can only pass the existing cache folder.
        cache_download(
            dir, trusting(), [](const QString&, int) {}, repo.url("/fw.bin"));
        FAIL() << "a cache folder that does not exist must fail the download";
    } catch (const std::runtime_error& error) {
        // Names the file it could not create and why, for the status bar.
        const QString text = QString::fromStdString(error.what());
        EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot create ") + dir + QLatin1Char('/')))
            << error.what();
        EXPECT_TRUE(text.contains(QStringLiteral("No such file or directory"))) << error.what();
    }
}
