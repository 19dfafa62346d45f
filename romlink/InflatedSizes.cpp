/*
 * Counts how many bytes each piece of a zlib stream inflates to by running inflate and discarding
 * its output. One inflate state lasts as long as the object, so pieces must arrive in stream
 * order.
 */
#include "romlink/InflatedSizes.h"

#include <zlib.h>

namespace romlink {

struct InflatedSizes::Stream {
    z_stream zs{};
    bool open = false;
    bool broken = false;
};

InflatedSizes::InflatedSizes() : stream_(std::make_unique<Stream>()) {
    stream_->open = inflateInit(&stream_->zs) == Z_OK;
    stream_->broken = !stream_->open;
}

InflatedSizes::~InflatedSizes() {
    if (stream_->open)
        inflateEnd(&stream_->zs);
}

uint64_t InflatedSizes::feed(const Bytes& piece) {
    Stream& s = *stream_;
    if (s.broken)
        return piece.size();
    s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.zs.avail_in = static_cast<uInt>(piece.size());
    uint64_t out = 0;
    unsigned char sink[16384];
    int rc = Z_OK;
    // A full sink may leave output pending after the input is used up, so the loop runs again; if
    // nothing was pending, that round ends in Z_BUF_ERROR, which is harmless.
    do {
        s.zs.next_out = sink;
        s.zs.avail_out = sizeof sink;
        rc = inflate(&s.zs, Z_NO_FLUSH);
        out += sizeof sink - s.zs.avail_out;
    } while (rc == Z_OK && (s.zs.avail_in > 0 || s.zs.avail_out == 0));
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        s.broken = true;
        return out + piece.size();
    }
    return out;
}

} // namespace romlink
