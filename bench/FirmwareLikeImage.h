#pragma once
// The benchmarks' test image: what a decoder firmware looks like to a
// compressor, so ratios and rates are realistic.
#include <QByteArray>
#include <QRandomGenerator>

namespace bench {

// Firmware-like bytes: instruction words from a small set of opcodes with
// varying operands, literal pools, strings, and erased or zeroed stretches.
inline QByteArray firmwareLikeImage(int size) {
    QRandomGenerator rng(20261218);
    static const char* words[] = {
        "wifi", "config", "decoder", "turnout",  "signal", "error: ", "http",    "/upload",
        "json", "loco",   "speed",   "function", "dcc",    "railcom", "version", "ok\r\n"};
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        const quint32 kind = rng.bounded(100);
        if (kind < 62) { // code: 3-byte instructions, opcodes from a small set
            for (int i = 0; i < 64; ++i) {
                static const quint8 opcodes[] = {0x22, 0x32, 0x42, 0x52, 0x0c, 0x1c, 0x86, 0xc6, 0x05, 0xe5};
                out.append(static_cast<char>(opcodes[rng.bounded(10)]));
                out.append(static_cast<char>(rng.bounded(16) << 4 | rng.bounded(16)));
                out.append(static_cast<char>(rng.bounded(4) == 0 ? rng.bounded(256) : rng.bounded(8)));
            }
        } else if (kind < 72) { // literal pool: addresses near each other
            const quint32 base = 0x40200000 + rng.bounded(0x80000);
            for (int i = 0; i < 16; ++i) {
                const quint32 v = base + rng.bounded(0x400) * 4;
                out.append(reinterpret_cast<const char*>(&v), 4);
            }
        } else if (kind < 82) { // strings
            for (int i = 0; i < 12; ++i)
                out.append(words[rng.bounded(16)]).append(rng.bounded(3) == 0 ? '\0' : ' ');
        } else if (kind < 92) { // zero-filled data
            out.append(QByteArray(int(256 + rng.bounded(2048)), '\0'));
        } else { // erased flash
            out.append(QByteArray(int(256 + rng.bounded(4096)), '\xff'));
        }
    }
    out.truncate(size);
    return out;
}

} // namespace bench
