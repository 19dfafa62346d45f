/*
 * Converts a stub image to packed text and back. Packing flattens the image into one record,
 * compresses it with zlib and encodes the result as Base64; unpacking undoes these steps in the
 * opposite order. One RecordReader walks the record from front to back, and failed checks of the
 * earlier stages go through it too, so they end in the same FatalError naming the chip. Both
 * directions depend on the same magic, version and field order, so they must change together.
 */
#include "romlink/stubs/StubPacking.h"

#include <QByteArray>
#include <zlib.h>

#include "romlink/errors.h"

namespace romlink {
namespace {
constexpr std::string_view MAGIC = "KSTB";
constexpr uint8_t VERSION = 1;
// Far above any stub (they fit the chips' RAM); bounds the inflate.
constexpr std::size_t MAX_RECORD = 4 * 1024 * 1024;

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An absent part still takes nine bytes: flag 0, its start and length 0. The reader can therefore
// take the same steps for both cases.
void put_part(std::string& out, const std::optional<Bytes>& part, uint32_t start) {
    out.push_back(part ? 1 : 0);
    put_u32(out, start);
    put_u32(out, part ? static_cast<uint32_t>(part->size()) : 0);
    if (part)
        out += *part;
}

class RecordReader {
public:
    RecordReader(const std::string& record, const std::string& chip) : record_(record), chip_(chip) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw FatalError("The flasher stub image for " + chip_ + " is damaged (" + why +
                         "). This build cannot start the stub.");
    }
    std::string take(std::size_t n) {
        // at_ never passes the size, so this subtraction cannot wrap, whereas at_ + n could where
        // size_t has 32 bits and a damaged length is near 2^32.
        if (record_.size() - at_ < n)
            fail("record ends early");
        std::string out = record_.substr(at_, n);
        at_ += n;
        return out;
    }
    uint8_t u8() { return static_cast<uint8_t>(take(1)[0]); }
    uint32_t u32() {
        std::string b = take(4);
        uint32_t v = 0;
        // Starts at the last byte, the most significant: 34 12 00 00 gives 0x1234. The cast keeps
        // a byte of 0x80 or more from being sign-extended.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(b[i]);
        return v;
    }
    void part(std::optional<Bytes>& bytes, uint32_t& start) {
        uint8_t present = u8();
        if (present > 1)
            fail("bad part flag");
        start = u32();
        uint32_t length = u32();
        Bytes content = take(length);
        if (present)
            bytes = std::move(content);
        else if (length != 0)
            fail("missing part with content");
    }
    bool done() const { return at_ == record_.size(); }

private:
    const std::string& record_;
    const std::string& chip_;
    std::size_t at_ = 0;
};

std::string inflate_record(const QByteArray& compressed, const RecordReader& errors) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        errors.fail("cannot start decompression");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    zs.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        // Cut-off input makes inflate return Z_BUF_ERROR once it can get no further, which ends
        // the loop and fails the test for Z_STREAM_END below.
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        if (out.size() > MAX_RECORD)
            rc = Z_MEM_ERROR;
    }
    bool trailing = zs.avail_in != 0;
    inflateEnd(&zs);
    // Tested after inflateEnd, because fail throws and would otherwise leave zlib's state
    // allocated.
    if (rc != Z_STREAM_END || trailing)
        errors.fail("bad compressed data");
    return out;
}
} // namespace

StubImagePtr unpackStubImage(std::string_view packed, const std::string& chipName) {
    QByteArray text(packed.data(), static_cast<int>(packed.size()));
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    std::string record;
    // The reader keeps a reference to record, still empty here, so it can report errors at once
    // and reads the content after the assignment below.
    RecordReader reader(record, chipName);
    if (!decoded)
        reader.fail("bad Base64 text");
    record = inflate_record(*decoded, reader);

    auto image = std::make_shared<StubImage>();
    if (reader.take(MAGIC.size()) != MAGIC || reader.u8() != VERSION)
        reader.fail("unknown record format");
    image->entry = reader.u32();
    reader.part(image->text, image->text_start);
    reader.part(image->data, image->data_start);
    if (!reader.done())
        reader.fail("trailing bytes");
    return image;
}

std::string packStubImage(const StubImage& image) {
    std::string record(MAGIC);
    record.push_back(static_cast<char>(VERSION));
    put_u32(record, image.entry);
    put_part(record, image.text, image.text_start);
    put_part(record, image.data, image.data_start);

    // size goes in as the buffer's capacity, the worst case for this input, and comes back as the
    // compressed length that resize trims to.
    uLongf size = compressBound(static_cast<uLong>(record.size()));
    std::string compressed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
              reinterpret_cast<const Bytef*>(record.data()), static_cast<uLong>(record.size()), 9);
    compressed.resize(size);
    QByteArray b64 = QByteArray(compressed.data(), static_cast<int>(compressed.size())).toBase64();
    return std::string(b64.constData(), static_cast<std::size_t>(b64.size()));
}

} // namespace romlink
