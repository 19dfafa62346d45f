// The HTTP helpers against the virtual release repository.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

#include "kestrovFlasher/base/QuickThread.h"
#include "kestrovFlasher/net/http.h"
#include "support/RepositoryFixture.h"

using releaserepo::Resource;
using testsupport::patternBytes;

namespace {

class NetTest : public testsupport::RepositoryTest {};

// Turns the outcome into text so that a test can check the kind of error and its wording in one
// go. NetworkError is caught before the general handler, which gives it a prefix of its own. A
// call that returns normally yields "no error", so a missing exception fails the comparison too.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const net::NetworkError& e) {
        return std::string("network: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "no error";
}

} // namespace

TEST_F(NetTest, GetReturnsStatusAndBodyOfAnyReply) {
    struct Case {
        int status;
        QByteArray body;
    };
    // An error status is still an answer: get() returns it with its body and does not throw. The
    // 204 case has no body and still counts as a success.
    const QList<Case> cases = {
        {200, "{\"firmware\": []}"}, {404, "<html>gone</html>"}, {500, "oops"}, {204, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Resource resource;
        resource.status = c.status;
        resource.body = c.body;
        repo.put("/doc", resource);
        const net::Reply reply = net::get(repo.url("/doc"), trusting());
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        // Integer division keeps the first digit, so 200 and 204 give 2, while 404 gives 4 and 500
        // gives 5.
        EXPECT_EQ(reply.success(), c.status / 100 == 2);
    }
}

TEST_F(NetTest, TransferFailuresAreNetworkErrorsNamingTheAddress) {
    repo.put("/cut", [] {
        Resource r;
        r.body = patternBytes(10000);
        r.cutAfter = 3000;
        return r;
    }());
    repo.put("/silent", [] {
        Resource r;
        r.body = patternBytes(10000);
        r.stallAfter = 0;
        return r;
    }());
    net::HttpSettings quick = trusting();
    // Shortens the wait for the case whose server sends the head and then nothing more.
    quick.idleTimeoutMs = 300;
    net::HttpSettings noExtraCa = trusting();
    // Without the added certificate the client cannot accept the repository's, so the request has
    // to fail even though the server behaves as usual.
    noExtraCa.extraCaCertificates.clear();

    struct Case {
        const char* name;
        QString url;
        net::HttpSettings settings;
        bool untrusted;
    };
    const QList<Case> cases = {
        {"refused", QStringLiteral("https://127.0.0.1:1/x"), trusting(), false},
        {"CA not trusted by the client", repo.url("/cut"), noExtraCa, false},
        {"certificate of an unknown CA", repo.url("/cut"), trusting(), true},
        {"cut after part of the body", repo.url("/cut"), trusting(), false},
        {"silent after the head", repo.url("/silent"), quick, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, also back to false. Otherwise the cases after the unknown CA would
        // fail for that reason and not for their own.
        repo.setUntrusted(c.untrusted);
        const std::string message = messageOf([&] { net::get(c.url, c.settings); });
        // rfind with position 0 matches only at the very start, so the comparison with 0 asks
        // whether the message begins with the prefix.
        EXPECT_EQ(message.rfind("network: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.url.toStdString()), std::string::npos) << message;
    }
    // An address without a host must end in the same error type as a failed transfer, so callers
    // need only one handler.
    EXPECT_EQ(
        messageOf([&] { net::get(QStringLiteral("https:///nohost"), trusting()); }).rfind("network: ", 0),
        0u);
}

TEST_F(NetTest, StreamedBodyComesInWholeChunksAfterTheHead) {
    const QByteArray body = patternBytes(10000);
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "content-length" : "no content-length");
        Resource resource;
        resource.body = body;
        resource.sendContentLength = withLength;
        repo.put("/fw.bin", resource);
        std::optional<net::ReplyHead> head;
        QList<int> sizes;
        QByteArray received;
        net::getStreamed(
            repo.url("/fw.bin"), trusting(), [&](const net::ReplyHead& h) { head = h; },
            [&](const QByteArray& chunk) {
                // A failed ASSERT leaves only this handler, not the test, so the transfer would go
                // on and the checks after it would still run.
                ASSERT_TRUE(head.has_value()) << "chunk before head";
                sizes.append(chunk.size());
                received.append(chunk);
            });
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->status, 200);
        // Without the header the length is unknown and reported as -1, never guessed from the
        // body.
        EXPECT_EQ(head->contentLength(), withLength ? 10000 : -1);
        // The body is regrouped into blocks of 4096 bytes however the network delivers it: 10000 =
        // 4096 + 4096 + 1808. Only the last may be shorter.
        EXPECT_EQ(sizes, QList<int>({4096, 4096, 1808}));
        EXPECT_EQ(received, body);
    }
}

TEST_F(NetTest, AHandlerThatThrowsEndsTheTransferWithItsError) {
    repo.put("/fw.bin", patternBytes(50000));
    int chunks = 0;
    EXPECT_EQ(messageOf([&] {
                  // The empty braces stand for no head handler, which is allowed when only the
                  // body matters.
                  net::getStreamed(repo.url("/fw.bin"), trusting(), {}, [&](const QByteArray&) {
                      ++chunks;
                      // The error must reach the caller with its own type and text. The prefix
                      // "other: " shows that it was not turned into a NetworkError, so a full disk
                      // does not look like a network failure.
                      throw std::runtime_error("disk full");
                  });
              }),
              "other: disk full");
    // At 4096 bytes a chunk the body would take 13 chunks. One call proves that no more are handed
    // on after the throw.
    EXPECT_EQ(chunks, 1);
}

TEST_F(NetTest, RedirectToAnotherHttpsAddressIsFollowed) {
    repo.put("/latest.bin", patternBytes(100));
    Resource redirect;
    redirect.status = 302;
    // The caller sees only the final reply, so the status is 200 and not 302.
    redirect.location = repo.url("/latest.bin").toUtf8();
    repo.put("/download", redirect);
    const net::Reply reply = net::get(repo.url("/download"), trusting());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, patternBytes(100));
}

TEST_F(NetTest, PostSendsOneFilePartWithoutContentTypeOfItsOwn) {
    repo.put("/upload", QByteArray("OK"), "text/plain");
    const QByteArray bytes = patternBytes(3000);
    const net::Reply reply = net::postFile(repo.url("/upload"), QStringLiteral("file"),
                                           QStringLiteral("index.htm"), bytes, trusting());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "OK");

    ASSERT_EQ(repo.requests().size(), 1);
    const releaserepo::Request request = repo.requests().first();
    EXPECT_EQ(request.method, "POST");
    const QByteArray contentType = request.headers.value("content-type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=")) << contentType.constData();
    // Takes everything after the first equals sign. The header may put the boundary in quotes, but
    // the body uses it bare, so they are removed before it is compared.
    QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    // The whole body is compared byte by byte. Content-Disposition is the only header of the part,
    // so an added Content-Type would fail, as would a missing line break before the closing
    // boundary.
    const QByteArray expected =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"index.htm\"\r\n\r\n" + bytes +
        "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(request.body, expected);
}

TEST_F(NetTest, PostFileNameCannotBreakOutOfItsHeader) {
    repo.put("/upload", QByteArray("OK"));
    net::postFile(repo.url("/upload"), QStringLiteral("file"), QStringLiteral("a\"b\r\nX-Evil: 1.txt"), "x",
                  trusting());
    ASSERT_EQ(repo.requests().size(), 1);
    const QByteArray body = repo.requests().first().body;
    // The quote became %22 and the line break was taken out. The rest of the name therefore stays
    // inside the quoted file name and cannot start a header line.
    EXPECT_TRUE(body.contains("filename=\"a%22bX-Evil: 1.txt\"\r\n")) << body.constData();
}

TEST_F(NetTest, DownloadToFileKeepsOnlyCompleteSuccessfulBodies) {
    QTemporaryDir dir;
    const QString target = dir.filePath("fw.bin");
    const QByteArray body = patternBytes(10000);

    struct Case {
        const char* name;
        Resource resource;
        const char* inMessage;
    };
    Resource notFound;
    notFound.status = 404;
    notFound.body = "<html>Not Found</html>";
    Resource failing;
    failing.status = 503;
    failing.body = "busy";
    Resource cut;
    cut.body = body;
    cut.cutAfter = 5000;
    // The two error replies arrive complete and are refused for their status; the third has a good
    // status but stops at 5000 of 10000 bytes.
    const QList<Case> cases = {{"404", notFound, "HTTP 404 Not Found"},
                               {"503", failing, "HTTP 503 Service Unavailable"},
                               {"cut", cut, "failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repo.put("/fw.bin", c.resource);
        const std::string message =
            messageOf([&] { net::downloadToFile(repo.url("/fw.bin"), target, trusting()); });
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
        // The directory is empty before each case, so this catches a partial or temporary file as
        // well as one under the target name.
        EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "a file was left behind";
    }

    repo.put("/fw.bin", body);
    QList<qint64> progress;
    net::downloadToFile(repo.url("/fw.bin"), target, trusting(),
                        [&](qint64 received, qint64 total) { progress.append(received * 100000 + total); });
    EXPECT_EQ(progress,
              QList<qint64>({4096LL * 100000 + 10000, 8192LL * 100000 + 10000, 10000LL * 100000 + 10000}));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    // The target must be the only file, so a temporary one used on the way has to be gone by the
    // end.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"fw.bin"}));
}

TEST_F(NetTest, WorksOnAThreadWithoutEventLoopOfItsOwn) {
    repo.put("/doc", QByteArray("hello"));
    net::Reply reply;
    // The function runs on the new thread and writes to reply by reference. reply is declared
    // before the thread and read only after waitEnded(), so the two threads do not touch it at the
    // same time.
    auto thread =
        std::make_unique<QuickThread>(nullptr, [&] { reply = net::get(repo.url("/doc"), trusting()); });
    thread->start();
    ASSERT_TRUE(thread->waitEnded(30000));
    EXPECT_EQ(reply.body, "hello");
}

TEST_F(NetTest, InterruptingTheThreadAbandonsAWaitingRequest) {
    Resource silent;
    silent.body = patternBytes(100);
    // With no body byte sent, the request would keep waiting, and the interruption is what ends it
    // here.
    silent.stallAfter = 0;
    repo.put("/silent", silent);
    std::string message;
    auto thread = std::make_unique<QuickThread>(
        nullptr, [&] { message = messageOf([&] { net::get(repo.url("/silent"), trusting()); }); });
    thread->start();
    // Waits until the server has seen the request. An interruption before that could stop the
    // thread too early and would not test a request that is already waiting.
    while (repo.requestCount("/silent") == 0)
        QThread::msleep(5);
    thread->requestInterruption();
    ASSERT_TRUE(thread->waitEnded(30000));
    EXPECT_NE(message.find("cancelled"), std::string::npos) << message;
}
