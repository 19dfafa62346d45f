/*
 * Builds a table of broken firmware inputs, zip archives and plain files, each paired with the
 * message expected when it is refused. hostileFirmwareFiles() hands out the table; a test calls an
 * entry's bytes() to make the file and refusalFor() with the chosen name to get the text to
 * compare. Payloads from patternBytes() are shared between entries, so sizes here and numbers in
 * the messages must change together.
 */
#pragma once
// Damaged and hostile firmware files, small and built in the test, with the
// refusal each must get. "{f}" in a refusal stands for the file's name as
// the user chose it.
#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

#include "support/ZipFixture.h"

namespace testsupport {

struct HostileFirmware {
    const char* what;
    // Runs only when called, so the 16 MiB case takes no memory until a test asks for it.
    std::function<QByteArray()> bytes;
    const char* refusal;

    // Replaces the placeholder in a fresh string, so the shared table stays unchanged.
    QString refusalFor(const QString& file) const { return QString::fromUtf8(refusal).replace("{f}", file); }
};

// Bytes that look like code: no long runs, a different stream per seed.
inline QByteArray patternBytes(int size, int seed) {
    QByteArray data(size, Qt::Uninitialized);
    // With seed 7, bytes 0, 1 and 2 are 0, 7 and 14; byte 256 is 0 again, but byte 512 is 1,
    // because i >> 9 shifts the pattern by one every 512 bytes.
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * seed + (i >> 9)) & 0xFF);
    return data;
}

inline const std::vector<HostileFirmware>& hostileFirmwareFiles() {
    using testsupport::RawEntry;
    // Static, so the lambdas below can use it without a capture. One refusal quotes its length of
    // 1000 bytes.
    static const QByteArray boot = patternBytes(1000, 7);
    // The overlap and end-of-flash cases depend on this length: 0xfff000 + 0x3000 gives the
    // 0x01002000 in the message.
    static const QByteArray app = patternBytes(0x3000, 11);
    // 5ull << 30 is 5368709120, more than a 32-bit size field can hold, hence the zip64 form; 1ull
    // << 30 further down still fits.
    static const std::vector<HostileFirmware> files = {
        {"zip64 entry declaring 5 GiB over 1000 bytes",
         [] { return rawZip({RawEntry("0x0", boot).declaring(5ull << 30).inZip64()}); },
         "Archive entry \"0x0\" in {f} unpacks to 5368709120 bytes, more than the largest flash (16 MiB) can "
         "hold."},
        {"one flipped byte in stored data",
         [] {
             // Only the second entry is altered, so the refusal has to name 0x10000 and not the
             // first entry.
             return rawZip({RawEntry("0x0", boot), RawEntry("0x10000", app).flipping(100)});
         },
         "Archive entry \"0x10000\" in {f} is damaged: its data does not match its checksum."},
        {"one flipped byte in compressed data",
         [] { return rawZip({RawEntry("0x0", boot, RawEntry::Deflated).flipping(10)}); },
         "Archive entry \"0x0\" in {f} is damaged: its data does not match its checksum."},
        {"two entries of the same name",
         [] {
             return rawZip({RawEntry("0x0", boot), RawEntry("0x0", boot)});
         },
         "The firmware archive {f} is damaged: two entries have the same name. Download or build it again."},
        {"an archive cut short",
         [] {
             const QByteArray whole = rawZip({RawEntry("0x0", boot), RawEntry("0x10000", app)});
             // A zip's end record takes 22 bytes when it has no comment, so losing 40 also cuts
             // into the directory before it.
             return whole.left(whole.size() - 40);
         },
         "The firmware archive {f} is damaged: it is cut short or its directory is missing. Download or "
         "build it "
         "again."},
        {"a bomb that says how far it expands: 1 MiB expanding to 1 GiB",
         [] { return rawZip({RawEntry("0x0", {}).withPayload(zeroBomb(1024)).declaring(1ull << 30)}); },
         "Archive entry \"0x0\" in {f} unpacks to 1073741824 bytes, more than the largest flash (16 MiB) can "
         "hold."},
        {"a bomb that claims 4096 bytes",
         [] { return rawZip({RawEntry("0x0", {}).withPayload(zeroBomb(1024)).declaring(4096)}); },
         "Archive entry \"0x0\" in {f} holds more than the 4096 bytes the archive says: the archive is "
         "damaged."},
        {"a compressed entry claiming more than it holds",
         [] { return rawZip({RawEntry("0x0", boot, RawEntry::Deflated).declaring(5000)}); },
         "Archive entry \"0x0\" in {f} holds 1000 bytes, but the archive says 5000: the archive is damaged."},
        {"a stored entry claiming less than it holds",
         [] { return rawZip({RawEntry("0x0", boot).declaring(100)}); },
         "Archive entry \"0x0\" in {f} holds more than the 100 bytes the archive says: the archive is "
         "damaged."},
        {"a stored entry claiming more than it holds",
         [] { return rawZip({RawEntry("0x0", boot).declaring(5000)}); },
         "Archive entry \"0x0\" in {f} is damaged: its data does not match the archive's directory."},
        {"overlapping entries",
         [] {
             // The first app covers 0x10000 up to 0x13000, so the one at 0x12000 runs into it.
             // With boot between them, comparing only neighbours in archive order would miss the
             // clash.
             return rawZip({RawEntry("0x10000", app), RawEntry("0x0", boot), RawEntry("0x12000", app)});
         },
         "Archive entries \"0x10000\" and \"0x12000\" in {f} overlap at 0x00012000: one would overwrite the "
         "other."},
        {"two names for one address",
         [] {
             // The names differ as text but give the same address, so a check for equal names
             // passes them and only the address ranges show the clash.
             return rawZip({RawEntry("0x1000", boot), RawEntry("0x01000", boot)});
         },
         "Archive entries \"0x1000\" and \"0x01000\" in {f} overlap at 0x00001000: one would overwrite the "
         "other."},
        {"an entry ending past the largest flash", [] { return rawZip({RawEntry("0xfff000", app)}); },
         "Archive entry \"0xfff000\" in {f} ends at 0x01002000, past the end of the largest flash (16 MiB)."},
        {"an empty entry",
         [] {
             return rawZip({RawEntry("0x0", boot), RawEntry("0x1000", {})});
         },
         "Archive entry \"0x1000\" in {f} is empty."},
        {"an empty file", [] { return QByteArray(); }, "The firmware file {f} is empty."},
        {"a plain image one byte over 16 MiB", [] { return QByteArray((16 << 20) + 1, '\xAA'); },
         "The firmware file {f} is 16777217 bytes, more than the largest flash (16 MiB) can hold."},
    };
    return files;
}

} // namespace testsupport
