// The compression of an image: one zlib stream that zlib itself inflates back
// to the image, and smaller than zlib's own level 9 on firmware-like data.
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "romlink/flasher/Flasher.h"
#include "support/ZlibReference.h"

using testsupport::zlibInflate;
using testsupport::zlibLevel9;

namespace {

// The size is passed along with the pointer on the way in and out, so zero bytes inside an image
// or a stream do not cut it short.
QByteArray compressImage(const QByteArray& image) {
    const romlink::Bytes out =
        romlink::flasher::compress(romlink::Bytes(image.constData(), static_cast<size_t>(image.size())));
    return QByteArray(out.data(), static_cast<int>(out.size()));
}

struct ImageCase {
    const char* title;
    QByteArray image;
};

// GoogleTest finds this by argument lookup and prints the title for a failing case instead of
// dumping the image, which can be 1 MiB.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.title;
}

QByteArray randomBytes(int size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator rng(7);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out)
        c = static_cast<char>(rng.bounded(256));
    return out;
}

// Text and erased stretches, as firmware has them.
QByteArray firmwareLike() {
    QByteArray out;
    // 7919 shares no factor with 1000, so the numbers (0, 919, 838, ...) go through all 1000
    // values before they repeat. The second thousand lines therefore equal the first.
    for (int i = 0; i < 2000; ++i)
        out += "decoder " + QByteArray::number(i * 7919 % 1000) + ": turnout thrown\n";
    out += QByteArray(20000, '\xff');
    return out;
}

} // namespace

class ImageCompression : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageCompression, IsAZlibStreamOfTheWholeImage) {
    const QByteArray& image = GetParam().image;
    const QByteArray stream = compressImage(image);
    // Fatal, because the checks below index the first two bytes.
    ASSERT_GE(stream.size(), 6); // header, at least one block, Adler-32
    const auto cmf = static_cast<quint8>(stream[0]), flg = static_cast<quint8>(stream[1]);
    EXPECT_EQ(cmf, 0x78); // deflate, 32 KiB window
    // The two header bytes, read as one big-endian number, must divide by 31: 0x78 0xDA is 30938,
    // which is 31 * 998.
    EXPECT_EQ((cmf * 256 + flg) % 31, 0);
    EXPECT_EQ(flg & 0x20, 0); // no preset dictionary
    const auto inflated = zlibInflate(stream, image.size());
    // Must stop here on failure, since the next line dereferences the result.
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(*inflated, image);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageCompression,
                         ::testing::Values(ImageCase{"Empty", QByteArray()},
                                           ImageCase{"OneByte", QByteArray("\x42", 1)},
                                           ImageCase{"Erased", QByteArray(1 << 20, '\xff')},
                                           ImageCase{"Random", randomBytes(100000)},
                                           ImageCase{"FirmwareLike", firmwareLike()}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(ImageCompressionSize, FirmwareLikeDataComesOutSmallerThanWithZlib) {
    const QByteArray image = firmwareLike();
    EXPECT_LT(compressImage(image).size(), zlibLevel9(image).size());
}
