// The virtual decoder's multipart parser is strict: it takes the framing a
// correct client sends and refuses every other.
#include <gtest/gtest.h>

#include "HttpServer.h"
#include "support/QtPrinters.h"

TEST(VirtualDecoderMultipart, TakesExactFramingAndRefusesTheRest) {
    const QByteArray ok = "--BB\r\nContent-Disposition: form-data; name=\"f\"; "
                          "filename=\"a.css\"\r\n\r\nline1\r\nline2\r\n--BB--\r\n";
    QList<virtualdecoder::FilePart> parts;
    QString why;
    ASSERT_TRUE(virtualdecoder::parseMultipart(ok, "BB", parts, why)) << why.toStdString();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].content, "line1\r\nline2");
    EXPECT_EQ(parts[0].fileName, "a.css");

    const QByteArray bad[] = {
        "Content-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--BB--\r\n",         // no first boundary
        "--BB\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--BB",       // not closed
        "--BB\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--BB--junk", // bytes after the end
        "--BB\r\nContent-Disposition: attachment; name=\"f\"\r\n\r\nx\r\n--BB--",    // not form-data
        "--BB\r\nContent-Disposition form-data\r\n\r\nx\r\n--BB--",                  // broken header
        "--BB\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx--BB--", // no CRLF before the boundary
    };
    for (const QByteArray& body : bad) {
        QList<virtualdecoder::FilePart> p;
        EXPECT_FALSE(virtualdecoder::parseMultipart(body, "BB", p, why)) << body.toStdString();
    }
}
