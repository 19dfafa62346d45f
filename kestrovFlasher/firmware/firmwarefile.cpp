/*
 * Reads a firmware file as a zip archive of images or as one plain image, and checks it before
 * handing out a Firmware. readFirmware opens the file once, tries libzip on it and falls back to a
 * plain image only when the first bytes are no zip signature. Sizes, ranges and overlaps come
 * first, then one read of the image data that keeps nothing; readImage later reads through the
 * same open file. Copies of a Firmware share that file and its position. Refusal derives from
 * std::runtime_error, so a caller that tells them apart must catch Refusal first.
 */
#include "kestrovFlasher/firmware/firmwarefile.h"

#include <zip.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "kestrovFlasher/base/windowtext.h"

namespace firmwarefile {
namespace {

// Read passes go through the data in pieces of this size.
constexpr qint64 CHUNK = 64 * 1024;

// Pads to eight digits, so 0x1000 reads 0x00001000; a longer value is not cut.
QString hex8(uint64_t value) {
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// A flash size as people say it: "1 MiB", "512 KiB".
QString sizeText(uint64_t bytes) {
    // Only exact multiples get the larger unit, because the shift drops the remainder: 1572864
    // bytes become "1536 KiB", not "1 MiB".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return WindowText::tr("%1 bytes").arg(bytes);
}

[[noreturn]] void refuse(const QString& message) {
    throw Refusal(message.toStdString());
}

// The start of every zip archive: a local file header, or the end record of
// an archive without entries, or the marker of a split archive.
bool startsLikeArchive(const QByteArray& head) {
    // The comparison covers the whole of head, so callers pass exactly the first four bytes; a
    // shorter file matches nothing.
    return head == QByteArrayLiteral("PK\x03\x04") || head == QByteArrayLiteral("PK\x05\x06") ||
           head == QByteArrayLiteral("PK\x07\x08");
}

// Why the archive library would not open a file that starts like an archive.
QString damageReason(int zipError) {
    switch (zipError) {
    case ZIP_ER_EXISTS:
        return WindowText::tr("two entries have the same name");
    case ZIP_ER_NOZIP:
    case ZIP_ER_EOF:
        return WindowText::tr("it is cut short or its directory is missing");
    case ZIP_ER_INCONS:
        return WindowText::tr("its directory does not match its entries");
    case ZIP_ER_MULTIDISK:
        return WindowText::tr("it is split into several parts");
    default: {
        // A bare code has no text of its own, so a temporary error object supplies it. The text is
        // copied into a QString before zip_error_fini, which may free the string.
        zip_error_t error;
        zip_error_init_with_code(&error, zipError);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return WindowText::tr("its structure is invalid (%1)").arg(text);
    }
    }
}

// The address an archive entry names: "0x" and hexadecimal digits only.
uint32_t entryAddress(const QString& name) {
    // The caller has already seen the "0x" prefix. The empty test is needed because all_of is true
    // for no characters, and the character test because toULongLong alone would also take a second
    // "0x" or surrounding blanks.
    const QString digits = name.mid(2);
    bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
    // toULongLong clears ok when the digits exceed 64 bits; the range test below catches what fits
    // 64 bits but not 32, such as 0x100000000.
    qulonglong value = ok ? digits.toULongLong(&ok, 16) : 0;
    if (!ok || value > 0xFFFFFFFFull)
        refuse(
            WindowText::tr(
                "Archive entry \"%1\" is no flash address: after \"0x\" only hexadecimal digits may follow.")
                .arg(name));
    return static_cast<uint32_t>(value);
}

// What the archive library reported while an entry was read, as the reason
// the entry is refused.
[[noreturn]] void refuseEntryRead(zip_error_t* error, const Segment& entry, const QString& file) {
    // Codes that speak about the entry's content end as a Refusal. Lack of memory and other read
    // failures say nothing certain about the content, so they leave as other exception types.
    const int code = zip_error_code_zip(error);
    switch (code) {
    case ZIP_ER_CRC:
        refuse(WindowText::tr("Archive entry \"%1\" in %2 is damaged: its data does not match its checksum.")
                   .arg(entry.name, file));
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_ZLIB:
        refuse(
            WindowText::tr("Archive entry \"%1\" in %2 is damaged: its compressed data cannot be unpacked.")
                .arg(entry.name, file));
    case ZIP_ER_INCONS:
        refuse(WindowText::tr(
                   "Archive entry \"%1\" in %2 is damaged: its data does not match the archive's directory.")
                   .arg(entry.name, file));
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        refuse(WindowText::tr("Archive entry \"%1\" in %2 is encrypted and cannot be flashed.")
                   .arg(entry.name, file));
    case ZIP_ER_COMPNOTSUPP:
        refuse(WindowText::tr("Archive entry \"%1\" in %2 is packed with a method this tool cannot unpack.")
                   .arg(entry.name, file));
    case ZIP_ER_MEMORY:
        throw std::bad_alloc();
    default:
        throw std::runtime_error(WindowText::tr("Cannot read archive entry \"%1\": %2")
                                     .arg(entry.name, QString::fromUtf8(zip_error_strerror(error)))
                                     .toStdString());
    }
}

// Runs before the data is read or a buffer is made for it. The upper limit also keeps the later
// casts of the size to int in range; exactly 16777216 bytes still pass.
void checkImageSize(const Segment& entry, bool archive, const QString& file) {
    if (entry.size == 0) {
        if (archive)
            refuse(WindowText::tr("Archive entry \"%1\" in %2 is empty.").arg(entry.name, file));
        refuse(WindowText::tr("The firmware file %1 is empty.").arg(file));
    }
    if (entry.size > LARGEST_FLASH) {
        if (archive)
            refuse(WindowText::tr("Archive entry \"%1\" in %2 unpacks to %3 bytes, more than the largest "
                                  "flash (16 MiB) can hold.")
                       .arg(entry.name, file)
                       .arg(entry.size));
        refuse(
            WindowText::tr("The firmware file %1 is %2 bytes, more than the largest flash (16 MiB) can hold.")
                .arg(file)
                .arg(entry.size));
    }
}

// Refuses images whose ranges share a byte; each would overwrite the other.
void checkOverlaps(const QList<Segment>& entries, const QString& file) {
    QList<const Segment*> images;
    for (const Segment& entry : entries)
        if (entry.image)
            images.append(&entry);
    // Once sorted by start address, comparing neighbours is enough: an image that reaches into a
    // later one also reaches into the one right after it. The stable sort keeps directory order
    // for equal addresses, so the message names them in that order.
    std::stable_sort(images.begin(), images.end(),
                     [](const Segment* a, const Segment* b) { return a->address < b->address; });
    for (int i = 1; i < images.size(); ++i) {
        const Segment& before = *images[i - 1];
        const Segment& after = *images[i];
        // The sum is made in 64 bits so it cannot wrap. Ranges may touch: 0x1000 bytes at 0x1000
        // end at 0x2000, where the next image may start.
        if (uint64_t(before.address) + before.size > after.address)
            refuse(
                WindowText::tr(
                    "Archive entries \"%1\" and \"%2\" in %3 overlap at %4: one would overwrite the other.")
                    .arg(before.name, after.name, file, hex8(after.address)));
    }
}

} // namespace

// The open file and, for an archive, the archive read from it. The archive
// reads through the same open file, so nothing can swap the file between the
// check and the writing, and paths need no conversion for the library.
struct Firmware::Source {
    Source() { zip_error_init(&error); }
    ~Source() {
        archive.reset(); // before the file it reads
        zip_error_fini(&error);
    }

    // zip_discard closes the archive without writing anything back.
    struct ZipCloser {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };

    QFile file;
    zip_error_t error; // the file source's last error, for the library
    std::unique_ptr<zip_t, ZipCloser> archive;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command);
    // Opens the archive on the file; the library's error code when it is none.
    int openArchive();

    // Reads an entry to its end: exactly entry.size bytes into target (into
    // a scratch buffer when target is null), then the end of its data, which
    // makes the library compare the checksum.
    void readEntry(const Segment& entry, char* target, const QString& shown);
    // Reads the plain file: exactly size bytes, or the reason why not.
    void readPlain(uint64_t size, char* target, const QString& shown);
};

// libzip does all its reading of the file through this function. The state is the Source itself,
// so it must stay at its address while the archive is open. A failure is stored in source->error
// and answered with -1; the library then fetches the details with ZIP_SOURCE_ERROR.
zip_int64_t Firmware::Source::callback(void* state, void* data, zip_uint64_t length,
                                       zip_source_cmd_t command) {
    auto* source = static_cast<Source*>(state);
    QFile& file = source->file;
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // The QFile is already open and may stand anywhere after earlier reads, so opening the
        // source only rewinds it.
        if (!file.seek(0)) {
            zip_error_set(&source->error, ZIP_ER_SEEK, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        // Fewer bytes than asked for are a valid answer, and 0 means the end of the file. The cap
        // of 1 GiB keeps the unsigned length in range for the cast.
        const qint64 got = file.read(static_cast<char*>(data),
                                     static_cast<qint64>(std::min<zip_uint64_t>(length, 1u << 30)));
        if (got < 0) {
            zip_error_set(&source->error, ZIP_ER_READ, 0);
            return -1;
        }
        return got;
    }
    // The QFile belongs to Source, not to the library, so it stays open here for later reads.
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&source->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = static_cast<zip_uint64_t>(file.size());
        // Only fields marked in valid count for the library; the size is the one given here.
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_SEEK: {
        // Works out the new position from a start, current or end based request. It rejects one
        // outside the file and sets the error itself, so the branch below only passes the failure
        // on.
        const zip_int64_t offset = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(file.pos()),
                                                                  static_cast<zip_uint64_t>(file.size()),
                                                                  data, length, &source->error);
        if (offset < 0)
            return -1;
        if (!file.seek(offset)) {
            zip_error_set(&source->error, ZIP_ER_SEEK, 0);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return file.pos();
    case ZIP_SOURCE_SUPPORTS:
        // The -1 ends the variable argument list and must stay last.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

int Firmware::Source::openArchive() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* zsource = zip_source_function_create(&Source::callback, this, &error);
    // ZIP_CHECKCONS makes the library compare the directory with the entries' own headers and fail
    // on a mismatch.
    zip_t* opened = zsource ? zip_open_from_source(zsource, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
    // The code must be taken before the error object is cleared.
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (!opened) {
        // The archive takes over the source only when opening succeeds; after a failure it must
        // still be freed here.
        if (zsource)
            zip_source_free(zsource);
        // A failure must not come back as ZIP_ER_OK, since the caller would then use an archive
        // that is null.
        return code == ZIP_ER_OK ? ZIP_ER_INTERNAL : code;
    }
    archive.reset(opened);
    return ZIP_ER_OK;
}

void Firmware::Source::readEntry(const Segment& entry, char* target, const QString& shown) {
    zip_file_t* opened = zip_fopen_index(archive.get(), entry.index, 0);
    if (!opened)
        refuseEntryRead(zip_get_error(archive.get()), entry, shown);
    // Closes the entry on every way out, exceptions included. The error texts below are built
    // before that happens, while the entry's error object still exists.
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> handle(opened, zip_fclose);

    QByteArray scratch;
    // Without a target the data is only checked, so each pass overwrites the same buffer of at
    // most 64 KiB.
    if (!target)
        scratch.resize(static_cast<int>(std::min<uint64_t>(entry.size, CHUNK)));
    uint64_t done = 0;
    while (done < entry.size) {
        // With the scratch buffer an entry of 150000 bytes is asked for as 65536, 65536 and 18928
        // bytes. With a target the whole rest is asked for at once, and a short answer just leads
        // to another pass.
        const uint64_t want = target ? entry.size - done : std::min<uint64_t>(entry.size - done, CHUNK);
        const zip_int64_t got = zip_fread(opened, target ? target + done : scratch.data(), want);
        if (got < 0)
            refuseEntryRead(zip_file_get_error(opened), entry, shown);
        if (got == 0)
            refuse(WindowText::tr("Archive entry \"%1\" in %2 holds %3 bytes, but the archive says %4: the "
                                  "archive is damaged.")
                       .arg(entry.name, shown)
                       .arg(done)
                       .arg(entry.size));
        done += static_cast<uint64_t>(got);
    }
    // The end of the data: only here does the library check the checksum.
    char extra;
    // 0 is the expected end, a negative result carries the checksum or read error, and 1 means
    // there is data beyond the declared size.
    const zip_int64_t after = zip_fread(opened, &extra, 1);
    if (after < 0)
        refuseEntryRead(zip_file_get_error(opened), entry, shown);
    if (after > 0)
        refuse(WindowText::tr("Archive entry \"%1\" in %2 holds more than the %3 bytes the archive says: the "
                              "archive is damaged.")
                   .arg(entry.name, shown)
                   .arg(entry.size));
}

void Firmware::Source::readPlain(uint64_t size, char* target, const QString& shown) {
    // An attempt to open the file as an archive or an earlier pass has moved the position, so each
    // pass starts from the beginning.
    if (!file.seek(0))
        throw std::runtime_error(
            WindowText::tr("Cannot read firmware file %1: %2").arg(shown, file.errorString()).toStdString());
    QByteArray scratch;
    if (!target)
        scratch.resize(static_cast<int>(std::min<uint64_t>(size, CHUNK)));
    uint64_t done = 0;
    while (done < size) {
        const qint64 want =
            static_cast<qint64>(target ? size - done : std::min<uint64_t>(size - done, CHUNK));
        const qint64 got = file.read(target ? target + done : scratch.data(), want);
        // No bytes before size is reached means the file became shorter after it was measured.
        // Taking that as a failure also keeps the loop from running forever.
        if (got <= 0) {
            const QString reason = got < 0 ? file.errorString() : WindowText::tr("the file ended early");
            throw std::runtime_error(
                WindowText::tr("Cannot read firmware file %1: only %2 of %3 bytes could be read (%4).")
                    .arg(shown)
                    .arg(done)
                    .arg(size)
                    .arg(reason)
                    .toStdString());
        }
        done += static_cast<uint64_t>(got);
    }
}

Firmware readFirmware(const QString& path, const QString& shownName) {
    Firmware firmware;
    firmware.name_ = shownName.isEmpty() ? path : shownName;
    const QString& shown = firmware.name_;
    // The Source is made on the heap and filled in place, because the archive keeps a pointer to
    // it; copies of the Firmware share it rather than move it.
    firmware.source_ = std::make_shared<Firmware::Source>();
    Firmware::Source& source = *firmware.source_;

    source.file.setFileName(path);
    if (QFileInfo(path).isDir())
        throw std::runtime_error(WindowText::tr("Cannot open firmware file %1: %2")
                                     .arg(shown, WindowText::tr("it is a folder"))
                                     .toStdString());
    if (!source.file.open(QIODevice::ReadOnly))
        throw std::runtime_error(WindowText::tr("Cannot open firmware file %1: %2")
                                     .arg(shown, source.file.errorString())
                                     .toStdString());

    // peek leaves the position alone, and it must run before openArchive moves it.
    const QByteArray head = source.file.peek(4);
    // The archive library takes an empty file for an empty archive; it has
    // no directory, so it is an (empty) plain image.
    const int zipError = source.file.size() == 0 ? ZIP_ER_NOZIP : source.openArchive();
    // Running out of memory says nothing about the file, so it is sorted out before the error is
    // read as damage or as a plain image.
    if (zipError != ZIP_ER_OK) {
        if (zipError == ZIP_ER_MEMORY)
            throw std::bad_alloc();
        // An archive cut short in a download still begins with the signature; taken as a plain
        // image, its packed bytes would be written at address 0.
        if (startsLikeArchive(head))
            refuse(WindowText::tr("The firmware archive %1 is damaged: %2. Download or build it again.")
                       .arg(shown, damageReason(zipError)));
        // Not an archive: the whole file is one image at 0.
        Segment image;
        // The other fields keep their defaults: no name, address 0, image true. A negative size
        // would turn into a huge unsigned number, hence the lower bound.
        image.size = static_cast<uint64_t>(std::max<qint64>(source.file.size(), 0));
        checkImageSize(image, false, shown);
        // Reads everything once without keeping it, so an unreadable file fails here and not
        // during writing.
        source.readPlain(image.size, nullptr, shown);
        firmware.entries_.append(image);
        return firmware;
    }

    firmware.archive_ = true;
    zip_t* archive = source.archive.get();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        Segment entry;
        entry.index = static_cast<uint64_t>(i);
        const char* rawName = zip_get_name(archive, entry.index, ZIP_FL_ENC_GUESS);
        // A null name becomes an empty one, which has no "0x" prefix and is therefore skipped.
        entry.name = QString::fromUtf8(rawName ? rawName : "");
        // The match is case-sensitive, so "0X1000" is no image. Skipped entries stay in the list
        // with size 0, and the checks and reads below pass over them.
        entry.image = entry.name.startsWith(QLatin1String("0x"));
        if (entry.image) {
            entry.address = entryAddress(entry.name);
            zip_stat_t stat;
            zip_stat_init(&stat);
            // The call can succeed without knowing the size, so the valid bit is tested as well.
            if (zip_stat_index(archive, entry.index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
                refuse(WindowText::tr("Cannot read archive entry \"%1\".").arg(entry.name));
            entry.size = stat.size;
            checkImageSize(entry, true, shown);
            // The 64-bit size widens the sum, so a high address cannot wrap. 0x1000 bytes at
            // 0xFFF000 end exactly at 0x1000000 and pass; one byte more is refused.
            if (entry.address + entry.size > LARGEST_FLASH)
                refuse(
                    WindowText::tr(
                        "Archive entry \"%1\" in %2 ends at %3, past the end of the largest flash (16 MiB).")
                        .arg(entry.name, shown, hex8(entry.address + entry.size)));
        }
        firmware.entries_.append(entry);
    }
    // Waits until the loop is done, since images may stand in the directory in any order of
    // address.
    checkOverlaps(firmware.entries_, shown);
    // Directory checks passed, so no entry can unpack to more than the
    // largest flash: now every image is read once to its end.
    for (const Segment& entry : firmware.entries_)
        if (entry.image)
            source.readEntry(entry, nullptr, shown);
    return firmware;
}

// Applies the same exclusive end to the given flash size: with 2 MiB, 0x10000 bytes at 0x1F0000
// fit, at 0x1F1000 they do not. The first image that does not fit ends the check.
void Firmware::checkFits(uint64_t flashSize) const {
    for (const Segment& entry : entries_) {
        if (!entry.image || entry.address + entry.size <= flashSize)
            continue;
        if (archive_)
            refuse(WindowText::tr(
                       "Archive entry \"%1\" in %2 ends at %3, past the end of the board's flash (%4).")
                       .arg(entry.name, name_, hex8(entry.address + entry.size), sizeText(flashSize)));
        refuse(WindowText::tr("The firmware file %1 is %2 bytes, more than the board's flash (%3) can hold.")
                   .arg(name_)
                   .arg(entry.size)
                   .arg(sizeText(flashSize)));
    }
}

// The segment should come from this object's entries(), because its index and size decide what is
// read. The size is checked again here before the cast to int. The buffer can start uninitialized
// because both readers either fill it completely or throw.
QByteArray Firmware::readImage(const Segment& segment) const {
    checkImageSize(segment, archive_, name_);
    QByteArray data(static_cast<int>(segment.size), Qt::Uninitialized);
    if (archive_)
        source_->readEntry(segment, data.data(), name_);
    else
        source_->readPlain(segment.size, data.data(), name_);
    return data;
}

} // namespace firmwarefile
