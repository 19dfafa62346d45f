/*
 * Sends framed requests to a stub over a serial port, decodes what comes back, and makes the test
 * images, zlib streams and MD5 digests the results are compared with. A command is built by
 * request, wrapped and written by send, and its reply is taken by frame and split into fields by
 * answer. Bytes read beyond the end of one frame stay in pending_ for the next call, so frames
 * must be taken in the order they arrive. A greeting still unread would be taken as the reply to
 * the first command.
 */
#pragma once
// A small hand-made host for talking to our stub packet by packet: its own
// framing and request building, so it checks the stub instead of sharing its
// code. Works over any of the stub ports.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <optional>

#include "StubPorts.h"
#include "support/PacketBytes.h"

namespace stubtest {

using testsupport::u32;
using testsupport::words;
using testsupport::xorSum;

// The result is the 16 raw digest bytes, not hex text, so it compares directly with what digest()
// returns.
inline Bytes md5Of(const Bytes& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
    return Bytes(reinterpret_cast<char*>(d), n);
}
inline Bytes zlibOf(const Bytes& in, int level = 9, int strategy = Z_DEFAULT_STRATEGY, int windowBits = 15,
                    int memLevel = 8) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, windowBits, memLevel, strategy);
    // The output has at least deflateBound bytes of room, so a single deflate call with Z_FINISH
    // can complete the stream.
    Bytes out(deflateBound(&zs, static_cast<uLong>(in.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
// Firmware-like bytes: code-ish runs, text, tables of small numbers, blank stretches.
inline Bytes realisticImage(std::size_t n, uint32_t seed = 1) {
    Bytes out;
    uint32_t x = seed;
    // The sequence depends only on the seed, so a failing image can be rebuilt. Callers shift the
    // low bits away because they repeat with short periods in this kind of generator.
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    static const char* words[] = {"flash ", "decoder ",    "DCC ",    "loco ",
                                  "speed ", "0x40100000 ", "error: ", "\n"};
    while (out.size() < n) {
        switch ((next() >> 16) % 4) {
        case 0:
            for (int i = 0; i < 64; ++i)
                out.push_back(static_cast<char>(next() >> 24));
            break;
        case 1:
            for (int i = 0; i < 16; ++i)
                out += words[(next() >> 16) % 8];
            break;
        case 2:
            for (int i = 0; i < 128; ++i)
                out.push_back(static_cast<char>((next() >> 16) & 0x0F));
            break;
        default:
            out += Bytes((next() >> 16) % 700, '\xFF');
        }
    }
    // The last run usually overshoots n, so the surplus is cut off.
    out.resize(n);
    return out;
}

struct Answer {
    uint8_t opcode = 0;
    uint32_t value = 0;
    Bytes data; // body and the two status bytes
    // The status byte before the last decides: 00 00 is success, 01 05 a failure with code 05.
    bool ok() const { return data.size() >= 2 && data[data.size() - 2] == 0; }
    Bytes status() const { return data.size() >= 2 ? data.substr(data.size() - 2) : Bytes(); }
    Bytes body() const { return data.size() >= 2 ? data.substr(0, data.size() - 2) : Bytes(); }
};

class StubWire {
public:
    explicit StubWire(std::shared_ptr<romlink::SerialPort> p) : port(std::move(p)) {
        port->setReadTimeout(10.0);
    }

    void send(const Bytes& payload) { port->write(testsupport::frame(payload)); }
    static Bytes request(uint8_t op, const Bytes& data, uint32_t checksum = 0) {
        return testsupport::request(op, data, checksum);
    }
    // One frame, or nothing within the time-out.
    std::optional<Bytes> frame(double timeout = 10.0) {
        port->setReadTimeout(timeout);
        Bytes current;
        bool in = false, esc = false;
        for (;;) {
            if (pending_.empty()) {
                // The time-out applies to each wait for more bytes, not to the frame as a whole. A
                // frame still incomplete when it expires is dropped.
                pending_ = port->read(1); // waits up to the time-out
                if (pending_.empty())
                    return std::nullopt;
                pending_ += port->read(port->inWaiting());
            }
            std::size_t i = 0;
            for (; i < pending_.size(); ++i) {
                const char c = pending_[i];
                if (c == '\xC0') {
                    // A C0 with nothing collected only opens a frame, so doubled delimiters give
                    // no empty frames.
                    if (in && !current.empty()) {
                        pending_.erase(0, i + 1);
                        return current;
                    }
                    in = true;
                } else if (!in) {
                    continue;
                } else if (esc) {
                    // DB DC stands for a C0 in the data and DB DD for a DB.
                    current += c == '\xDC' ? '\xC0' : '\xDB';
                    esc = false;
                } else if (c == '\xDB') {
                    esc = true;
                } else {
                    current += c;
                }
            }
            pending_.clear();
        }
    }
    std::optional<Answer> answer() {
        auto f = frame();
        if (!f || f->size() < 8 || (*f)[0] != 0x01)
            return std::nullopt;
        Answer a;
        a.opcode = static_cast<uint8_t>((*f)[1]);
        // The value is little-endian. Going through uint8_t keeps bytes from 0x80 up from being
        // sign-extended into the higher ones.
        a.value = static_cast<uint8_t>((*f)[4]) | static_cast<uint8_t>((*f)[5]) << 8 |
                  static_cast<uint8_t>((*f)[6]) << 16 |
                  static_cast<uint32_t>(static_cast<uint8_t>((*f)[7])) << 24;
        a.data = f->substr(8);
        return a;
    }
    Answer command(uint8_t op, const Bytes& data = {}, uint32_t checksum = 0) {
        send(request(op, data, checksum));
        auto a = answer();
        // With no usable reply the data is empty, so ok() is false and status() matches no
        // two-byte code.
        return a ? *a : Answer{0xFF, 0, {}};
    }
    Answer block(uint8_t op, const Bytes& data, uint32_t seq) {
        // The checksum covers the data alone, not the four header words.
        return command(op, words({static_cast<uint32_t>(data.size()), seq, 0, 0}) + data, xorSum(data));
    }
    // Begin, blocks of `blockSize`, end (word 1: stay). The last answer.
    Answer compressedWrite(const Bytes& image, uint32_t offset, const Bytes& z, uint32_t blockSize) {
        // Rounds up: 0x4001 bytes in blocks of 0x4000 make 2 blocks.
        const uint32_t n = static_cast<uint32_t>((z.size() + blockSize - 1) / blockSize);
        Answer a = command(0x10, words({static_cast<uint32_t>(image.size()), n, blockSize, offset}));
        // Stops at the first refused block and returns that answer without sending the end
        // command.
        for (uint32_t seq = 0; seq < n && a.ok(); ++seq)
            a = block(0x11, z.substr(seq * blockSize, blockSize), seq);
        return a.ok() ? command(0x12, u32(1)) : a;
    }
    Bytes digest(uint32_t offset, uint32_t size) { return command(0x13, words({offset, size, 0, 0})).body(); }

    std::shared_ptr<romlink::SerialPort> port;

private:
    Bytes pending_;
};

} // namespace stubtest
