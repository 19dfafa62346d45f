// The two index documents: their form, and what is refused.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "kestrovFlasher/firmware/FirmwareListThread.h"
#include "kestrovFlasher/firmware/firmwareindex.h"
#include "support/RepositoryFixture.h"

namespace {

// Feeds index documents to the two parsers and checks what they list and what they refuse, then
// fetches the same documents from the virtual repository. Refusals arrive as IndexError, and this
// helper turns them into text so that a table of cases can compare reasons; a document that parses
// gives "accepted", which matches no reason. The size tests build their documents in code, because
// the limits lie at 200 characters, 2048 characters and 1000 entries. The last tests run the fetch
// directly and through FirmwareListThread, where a result is either one listLoaded or one error
// signal.
std::string indexErrorOf(const QByteArray& document) {
    try {
        parseFirmwareIndex(document);
    } catch (const IndexError& e) {
        return e.what();
    }
    return "accepted";
}

} // namespace

TEST(FirmwareIndex, EntriesInDocumentOrderWithBoardAndVersionText) {
    // The unknown members "comment" and "size" must not disturb parsing, and a local path is taken
    // as an address without a check of its scheme.
    const FirmwareList entries = parseFirmwareIndex(R"({
        "comment": "ignored",
        "firmware": [
            {"board": "ESP32", "version": "2.0.0-rc1", "url": "https://h/esp32.qd32", "size": 123},
            {"board": "ESP8266", "version": "1.9", "url": "https://h/esp8266.bin"},
            {"board": "", "version": "", "url": "local/path.bin"}
        ]})");
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], (FirmwareEntry{"ESP32", "2.0.0-rc1", "https://h/esp32.qd32"}));
    EXPECT_EQ(entries[0].text(), "ESP32 (2.0.0-rc1)");
    EXPECT_EQ(entries[1].text(), "ESP8266 (1.9)");
    // Empty texts are still texts: with board and version both "", the pattern "board (version)"
    // leaves a blank and the empty brackets. A missing member is refused instead.
    EXPECT_EQ(entries[2].text(), " ()");
    EXPECT_EQ(entries[2].url, "local/path.bin");
    // An empty array is a valid index without entries, unlike a document that lacks the array,
    // which is refused.
    EXPECT_TRUE(parseFirmwareIndex(R"({"firmware": []})").isEmpty());
}

TEST(FirmwareIndex, MalformedDocumentsAreRefusedWithTheReason) {
    struct Case {
        const char* document;
        // The start of the expected message, not the whole of it, so detail may follow it.
        const char* reason;
    };
    // The cases go from the outside in: not JSON, JSON but no object, no usable array, an entry
    // that is no object, then members that are missing or of the wrong type. Entry numbers in the
    // reasons count from 1, so the second of two entries is "entry 2".
    const Case cases[] = {
        {"<html><body>404 Not Found</body></html>", "The firmware list is not valid JSON"},
        {"", "The firmware list is not valid JSON"},
        {R"([{"board": "ESP32"}])", "The firmware list is not a JSON object"},
        {R"({"files": []})", "The firmware list has no \"firmware\" array"},
        {R"({"firmware": {"board": "ESP32"}})", "The firmware list has no \"firmware\" array"},
        {R"({"firmware": ["ESP32"]})", "Firmware list entry 1 is not an object"},
        {R"({"firmware": [{"version": "1", "url": "https://h/a"}]})",
         "Firmware list entry 1 has no \"board\""},
        {R"({"firmware": [{"board": "a", "version": "1", "url": "https://h/a"}, {"board": "b", "url": "https://h/b"}]})",
         "Firmware list entry 2 has no \"version\""},
        {R"({"firmware": [{"board": "a", "version": "1"}]})", "Firmware list entry 1 has no \"url\""},
        // Wrong types: refused like a missing member, never shown as a guess.
        {R"({"firmware": [{"board": "a", "version": 1.5, "url": "https://h/a"}]})",
         "Firmware list entry 1: \"version\" is not a text"},
        {R"({"firmware": [{"board": null, "version": "1", "url": "https://h/a"}]})",
         "Firmware list entry 1: \"board\" is not a text"},
        {R"({"firmware": [{"board": "a", "version": "1", "url": ["https://h/a"]}]})",
         "Firmware list entry 1: \"url\" is not a text"},
        {R"({"firmware": [{"board": true, "version": "1", "url": "https://h/a"}]})",
         "Firmware list entry 1: \"board\" is not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // With start position 0, rfind can match at index 0 and nowhere else, so a result of 0
        // means "begins with the reason". An accepted document gives npos here and fails, with the
        // actual text printed.
        EXPECT_EQ(indexErrorOf(c.document).rfind(c.reason, 0), 0u) << indexErrorOf(c.document);
    }
}

TEST(SupportFileIndex, FilesInOrderAndMalformedDocumentsRefused) {
    EXPECT_EQ(parseSupportFileIndex(R"({"files": ["https://h/index.htm", "https://h/a/style.css"], "x": 1})"),
              QStringList({"https://h/index.htm", "https://h/a/style.css"}));
    // One document for each level: no JSON at all, JSON without the "files" array, and an array
    // whose second member is a number. The good address before that number does not save the
    // document.
    for (const char* document : {"not json", R"({"firmware": []})", R"({"files": ["https://h/a", 3]})"}) {
        SCOPED_TRACE(document);
        EXPECT_THROW(parseSupportFileIndex(document), IndexError);
    }
}

namespace {

QByteArray firmwareIndexOf(int count, const QString& board, const QString& version, const QString& url) {
    QByteArray document = R"({"firmware": [)";
    for (int i = 0; i < count; ++i) {
        if (i)
            document += ',';
        document += QStringLiteral(R"({"board": "%1", "version": "%2", "url": "%3"})")
                        .arg(board, version, url.isEmpty() ? QStringLiteral("https://h/%1.bin").arg(i) : url)
                        .toUtf8();
    }
    return document + "]}";
}

} // namespace

// The index comes from the network: texts and entries taken from it are
// bounded far above real use, and what lies beyond is left out, not cut.
TEST(FirmwareIndex, OverlongTextsAndSurplusEntriesAreLeftOut) {
    const QString url2048 = QStringLiteral("https://h/") + QString(2048 - 10, 'u');
    struct Case {
        const char* what;
        QString board, version, url;
        // Whether the entry under test is expected in the result; when false, it is dropped
        // without an error.
        bool listed;
    };
    const Case cases[] = {
        {"board of 200", QString(200, 'b'), "1.0", "", true},
        {"board of 201", QString(201, 'b'), "1.0", "", false},
        {"version of 200", "ESP32", QString(200, '9'), "", true},
        {"version of 201", "ESP32", QString(201, '9'), "", false},
        {"address of 2048", "ESP32", "1.0", url2048, true},
        {"address of 2049", "ESP32", "1.0", url2048 + 'u', false},
        {"text of 10 MB", QString(10 * 1000 * 1000, 'x'), "1.0", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extra entry goes in two bytes before the end, ahead of the closing "]}", and brings
        // its own leading comma.
        QByteArray document = firmwareIndexOf(1, c.board, c.version, c.url);
        // A normal entry after it is always listed.
        document.insert(document.size() - 2,
                        R"(, {"board": "ESP8266", "version": "2", "url": "https://h/n"})");
        const FirmwareList entries = parseFirmwareIndex(document);
        // Two entries if the one under test is kept, one if it is left out. The assertion stops
        // here on a wrong count, because last() and first() below need a filled list.
        ASSERT_EQ(entries.size(), c.listed ? 2 : 1);
        EXPECT_EQ(entries.last(), (FirmwareEntry{"ESP8266", "2", "https://h/n"}));
        if (c.listed) {
            // A kept text must come back whole; a shortened one would differ from the case's text.
            EXPECT_EQ(entries.first(),
                      (FirmwareEntry{c.board, c.version, c.url.isEmpty() ? "https://h/0.bin" : c.url}));
        }
    }

    // 1000 entries fit. Of 1001, numbered 0 to 1000, the first 1000 stay, so the last one kept is
    // number 999 and the surplus falls off the end.
    EXPECT_EQ(parseFirmwareIndex(firmwareIndexOf(1000, "ESP32", "1", "")).size(), 1000);
    const FirmwareList surplus = parseFirmwareIndex(firmwareIndexOf(1001, "ESP32", "1", ""));
    ASSERT_EQ(surplus.size(), 1000);
    EXPECT_EQ(surplus.last().url, "https://h/999.bin");
}

TEST(SupportFileIndex, OverlongAddressesAndSurplusFilesAreLeftOut) {
    const QString url2048 = QStringLiteral("https://h/") + QString(2048 - 10, 'u');
    // The template supplies the outer quotes and the separator the inner ones: a and b become
    // ["a", "b"]. An empty list would give one empty address, not an empty array.
    auto indexOf = [](const QStringList& urls) {
        return QStringLiteral(R"({"files": ["%1"]})").arg(urls.join(QStringLiteral("\", \""))).toUtf8();
    };
    // The address of 2049 characters stands between two good ones, so this also shows that
    // dropping it does not end the reading.
    EXPECT_EQ(parseSupportFileIndex(indexOf({url2048, url2048 + 'u', "https://h/b"})),
              QStringList({url2048, "https://h/b"}));
    QStringList many;
    for (int i = 0; i < 1001; ++i)
        many << QStringLiteral("https://h/%1").arg(i);
    const QStringList taken = parseSupportFileIndex(indexOf(many));
    ASSERT_EQ(taken.size(), 1000);
    EXPECT_EQ(taken.last(), "https://h/999");
}

class IndexFetchTest : public testsupport::RepositoryTest {};

TEST_F(IndexFetchTest, FetchesTheListedBuildsAndRefusesAnErrorPage) {
    repo.serveDefaultContent();
    const FirmwareList entries = indexof(repo.firmwareIndexUrl(), trusting());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0],
              (FirmwareEntry{"ESP8266", "1.4.2", repo.url("/releases/1.4.2/kestrov-esp8266.bin")}));
    EXPECT_EQ(entries[1].text(), "ESP32 (1.4.2)");
    EXPECT_EQ(supportfilesof(repo.supportIndexUrl(), trusting()).size(), 3);

    // Without the index the request meets an error page. That must surface as IndexError, since an
    // empty list would look like a repository without builds.
    repo.remove(releaserepo::ReleaseRepository::FIRMWARE_INDEX_PATH);
    EXPECT_THROW(indexof(repo.firmwareIndexUrl(), trusting()), IndexError);
}

TEST_F(IndexFetchTest, ThreadEmitsTheListOnceOrItsError) {
    repo.serveDefaultContent();
    FirmwareListThread loader(repo.firmwareIndexUrl(), trusting());
    // The spies are attached before start(), so no signal can slip by. QSignalSpy connects
    // directly and records without an event loop in this test.
    QSignalSpy loaded(&loader, &FirmwareListThread::listLoaded);
    QSignalSpy failed(&loader, &QuickThread::error);
    loader.start();
    // After wait() the thread has ended, so the counts below are final.
    ASSERT_TRUE(loader.wait(30000));
    ASSERT_EQ(loaded.size(), 1);
    // value() yields an empty list when the argument has another type, so a size of 2 also proves
    // that the signal carries a QList<FirmwareEntry>.
    EXPECT_EQ(loaded[0][0].value<QList<FirmwareEntry>>().size(), 2);
    EXPECT_TRUE(failed.isEmpty());

    repo.setUntrusted(true);
    FirmwareListThread refused(repo.firmwareIndexUrl(), trusting());
    QSignalSpy refusedLoaded(&refused, &FirmwareListThread::listLoaded);
    QSignalSpy refusedError(&refused, &QuickThread::error);
    refused.start();
    ASSERT_TRUE(refused.wait(30000));
    EXPECT_TRUE(refusedLoaded.isEmpty());
    ASSERT_EQ(refusedError.size(), 1);
    // The message must name the address that failed, so that the user can tell which repository
    // was refused.
    EXPECT_TRUE(refusedError[0][0].toString().contains(repo.firmwareIndexUrl()));
}

TEST_F(IndexFetchTest, DestroyingTheThreadMidRequestEndsItWithoutAList) {
    releaserepo::Resource silent;
    // A complete and valid index: had it been read to the end, a list could have been emitted, so
    // the empty spy below means something.
    silent.body = "{\"firmware\": []}";
    silent.stallAfter = 2;
    repo.put(releaserepo::ReleaseRepository::FIRMWARE_INDEX_PATH, silent);
    auto loader = std::make_unique<FirmwareListThread>(repo.firmwareIndexUrl(), trusting());
    QSignalSpy loaded(loader.get(), &FirmwareListThread::listLoaded);
    loader->start();
    // Destruction must hit a request under way. Without this wait the loader could go before it
    // had asked for anything.
    while (repo.requestCount(releaserepo::ReleaseRepository::FIRMWARE_INDEX_PATH) == 0)
        QThread::msleep(5);
    loader.reset(); // would abort the process if the thread still ran
    // The spy keeps its own record and may be read after the sender is gone.
    EXPECT_TRUE(loaded.isEmpty());
}
