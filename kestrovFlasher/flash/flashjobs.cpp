/*
 * Runs the flash and erase jobs from start to end and words their outcome for the window.
 * flash_board gets the file, reads and checks it, and only then connects, writes through
 * writeFirmware and restarts the board; erase_board connects, erases and restarts. Both keep a
 * stage text up to date before each step, which rethrowAsSentence puts into the message when an
 * unexpected error arrives. The romlink calls report through a WindowListener, which turns their
 * events into progress texts and console lines and keeps what must still be said at the end.
 * Refusals and link errors are reworded close to the call that raised them.
 */
#include "kestrovFlasher/flash/flashjobs.h"

#include <QCoreApplication>
#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/devices/porthints.h"
#include "kestrovFlasher/firmware/downloadcache.h"
#include "kestrovFlasher/firmware/firmwaresource.h"
#include "romlink/ports.h"

Q_LOGGING_CATEGORY(lcFlash, "kestrovFlasher.flash")

namespace flashjobs {

using firmwarefile::Firmware;
using firmwarefile::Segment;
namespace road = romlink::flasher;

namespace {

// Pads to eight digits, so 0x1000 is shown as "0x00001000".
QString hex8(uint32_t value) {
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString pressResetText() {
    return WindowText::tr(
        "Press the board's RESET button (or unplug and replug it) to start the new firmware.");
}

// A refusal before the first write: the board keeps what it had, and the
// user is told so.
[[noreturn]] void refuseUntouched(const QString& why) {
    throw firmwarefile::Refusal(
        (why + QLatin1Char(' ') + WindowText::tr("Nothing was written to the board.")).toStdString());
}

// The link's console for the job's own lines.
void consoleText(const romlink::LinkContext& link, const std::string& text) {
    // The console function may be unset, and calling an empty std::function would throw.
    if (link.console)
        link.console(text);
}

// What the road tells, as the window shows it: status texts through the
// progress channel, warnings on the console as the link prints its own.
class WindowListener : public road::Listener {
public:
    // Both arguments are copied into members, so the listener does not depend on the caller's
    // objects staying alive.
    WindowListener(const ProgressChannel& progress, const romlink::LinkContext& link)
        : progress_(progress), link_(link) {}

    void progress(const road::Progress& p) override {
        // Each stage sends a text together with a percentage; Reading sends nothing, so the
        // previous status stays.
        switch (p.stage) {
        case road::Stage::Writing:
            // The placeholder, format suffix included, is replaced as plain text and must stay
            // unchanged in translations. The "0x" already stands in the sentence, which is why
            // hex8 is not used here. Block 3 of 8 gives 100 * 3 / 8 = 37 percent, with 100LL
            // keeping the product from overflowing an int; without any blocks the bar goes to 100.
            progress_(WindowText::tr("Writing at 0x{address:08x}...")
                          .replace(QStringLiteral("{address:08x}"),
                                   QStringLiteral("%1").arg(p.address, 8, 16, QLatin1Char('0'))),
                      p.blocks > 0 ? static_cast<int>(100LL * p.block / p.blocks) : 100);
            break;
        case road::Stage::Verifying:
            progress_(WindowText::tr("Verifying..."), 100);
            break;
        case road::Stage::Erasing:
            // The closing report, where done equals total, shows nothing. For counts from 0 up,
            // the test also keeps a total of 0 away from the division. With 1 MiB of 4 MiB done
            // the bar stands at 25.
            if (p.done < p.total)
                progress_(WindowText::tr("Erasing at {address}...")
                              .replace(QStringLiteral("{address}"), hex8(p.address)),
                          static_cast<int>(100 * p.done / p.total));
            break;
        case road::Stage::Reading:
            break;
        }
    }

    void notice(const road::Notice& n) override {
        using K = road::NoticeKind;
        // Console lines are fixed English, while the texts for the window go through translation.
        switch (n.kind) {
        case K::ResetByHand:
            progress_(WindowText::tr("This port cannot reset the board: hold its BOOT (FLASH) button, press "
                                     "and release RESET, "
                                     "then release BOOT. Connecting..."),
                      0);
            break;
        case K::Connected:
            // Kept because the two stub notices below name the chip but take it from here; until
            // this notice arrives in the same listener the name is empty.
            chip_ = QString::fromStdString(n.text);
            progress_(WindowText::tr("Connected. Chip type: {chip_type}")
                          .replace(QStringLiteral("{chip_type}"), chip_),
                      0);
            break;
        case K::NoStubInBuild:
            consoleText(link_, "WARNING: This build has no flasher stub for " + chip_.toStdString() +
                                   "; going on with the ROM loader, which is slower.\n");
            progress_(
                WindowText::tr("No flasher stub for {chip_type} in this build: going on with the chip's "
                               "ROM loader, which is slower.")
                    .replace(QStringLiteral("{chip_type}"), chip_),
                0);
            break;
        case K::StubDidNotStart:
            consoleText(link_, "WARNING: The flasher stub did not start (" + n.text +
                                   "); going on with the ROM loader, which is slower.\n");
            progress_(
                WindowText::tr("The flasher stub did not start on {chip_type}: going on with the chip's "
                               "ROM loader, which is slower.")
                    .replace(QStringLiteral("{chip_type}"), chip_),
                0);
            break;
        case K::BaudFailed:
            // baud is the rate that failed and other the one tried next.
            consoleText(link_, "WARNING: The link failed at " + std::to_string(n.baud) + " baud (" + n.text +
                                   "). Reconnecting at " + std::to_string(n.other) + " baud.\n");
            progress_(WindowText::tr("The link failed at %1 baud. Connecting again at %2 baud (slower)...")
                          .arg(n.baud)
                          .arg(n.other),
                      0);
            break;
        // address is the lost sector and other the image before it. The braces are needed because
        // note is initialised inside the case, and later labels may not jump past that.
        case K::SectorLost: {
            consoleText(link_, QStringLiteral("WARNING: The ESP8266 ROM loader erased the 4 KiB sector at %1 "
                                              "after the image at %2; what it held is lost.\n")
                                   .arg(hex8(n.address), hex8(n.other))
                                   .toStdString());
            const QString note =
                WindowText::tr("The ROM loader also erased the sector at {sector} after the "
                               "image at {image}: data there (such as a file system) is lost.")
                    .replace(QStringLiteral("{sector}"), hex8(n.address))
                    .replace(QStringLiteral("{image}"), hex8(n.other));
            progress_(note, 100);
            // The progress text is replaced by the next one, so the note is also kept for the
            // job's closing message.
            notes << note;
            break;
        }
        case K::NotVerified:
            // This goes into the notes alone, so it is seen only where a caller passes them on, as
            // writeFirmware does.
            notes << WindowText::tr(
                "The write was not verified: the ESP8266 ROM loader cannot compute a digest "
                "of the flash.");
            break;
        case K::ImageStarted:
            // Just writeFirmware sets this callback; for the other listeners it stays empty and
            // must not be called.
            if (imageStarted)
                imageStarted(n);
            break;
        case K::PressReset:
            // Only remembered here: the jobs read the flag after road::finish and add the advice
            // to their last message.
            pressReset = true;
            break;
        default:
            break;
        }
    }

    // These three are the listener's exchange with its owner: notes and pressReset are read after
    // the call, while imageStarted has to be set before it.
    QStringList notes;
    bool pressReset = false;
    std::function<void(const road::Notice&)> imageStarted;

private:
    ProgressChannel progress_;
    romlink::LinkContext link_;
    QString chip_;
};

// Opens the port and connects for flash work; the failures a user can mend
// become advice on what to do.
romlink::LoaderPtr connectBoard(const QString& device, int baudrate, const romlink::LinkContext& link,
                                const PortOpener& open, WindowListener& listener) {
    // device and open are captured by copy, so the opener holds its own. An empty open means the
    // real port is opened.
    const road::PortOpener opener = [device, open] {
        return open ? open(device) : romlink::openPort(device.toStdString());
    };
    road::ConnectOptions options;
    options.baud = baudrate;
    try {
        return road::connect(opener, options, link, listener);
    } catch (const romlink::PortOpenError& e) {
        const QString path = QString::fromStdString(e.path());
        // The first three causes become advice that names the port. Other is rethrown as it came,
        // because there is no advice to give for it.
        switch (e.cause()) {
        case romlink::PortOpenError::Cause::NotFound:
            throw AdvisedError(porthints::notFoundText(path));
        case romlink::PortOpenError::Cause::PermissionDenied:
            throw AdvisedError(porthints::permissionText(path, porthints::owningGroup(path)));
        case romlink::PortOpenError::Cause::Busy:
            throw AdvisedError(
                porthints::busyText(path, porthints::holders(path), QCoreApplication::applicationPid()));
        case romlink::PortOpenError::Cause::Other:
            throw;
        }
        // Reached only for a value that is none of the listed causes; it keeps such an error from
        // being swallowed.
        throw;
    } catch (const romlink::ConnectError& e) {
        // The advice comes first and the link's own words follow in brackets.
        throw AdvisedError(porthints::noAnswerText(device) + QStringLiteral(" (") +
                           QString::fromUtf8(e.what()) + QStringLiteral(")"));
    }
}

// The road's refusal as the window says it.
[[noreturn]] void refuseAsWindow(const road::Refused& refused, const Firmware* firmware,
                                 const romlink::ESPLoader& esp) {
    using road::RefusalKind;
    // checkFits is run again for its more specific sentence, which it delivers by throwing. If it
    // does not throw, or the caller had no Firmware to pass, control goes on to the general
    // wording at the end.
    if (refused.kind == RefusalKind::PastFlashEnd && firmware) {
        try {
            firmware->checkFits(refused.flash_size);
        } catch (const firmwarefile::Refusal& r) {
            refuseUntouched(QString::fromUtf8(r.what()));
        }
    }
    if (refused.kind == RefusalKind::WrongImage) {
        using romlink::image::ImageProblem;
        const QString at = hex8(refused.check.at);
        const QString board = QString::fromStdString(esp.CHIP_NAME());
        // refuseUntouched does not return, so the cases need no break and cannot run into each
        // other.
        switch (refused.check.problem) {
        case ImageProblem::OtherChip:
        case ImageProblem::NotForThisFamily:
            // The board's chip and the firmware's chip are both named if the check found out what
            // the image was built for; otherwise the sentence below makes do with the address.
            if (!refused.check.built_for.empty())
                refuseUntouched(
                    WindowText::tr("This firmware is built for the {built_for}, but the board is an "
                                   "{chip_type}.")
                        .replace(QStringLiteral("{built_for}"),
                                 QString::fromStdString(refused.check.built_for))
                        .replace(QStringLiteral("{chip_type}"), board));
            refuseUntouched(
                WindowText::tr("The image at {address} is not built for the {chip_type} on the board.")
                    .replace(QStringLiteral("{address}"), at)
                    .replace(QStringLiteral("{chip_type}"), board));
        case ImageProblem::BadChecksum:
        case ImageProblem::BadDigest:
        case ImageProblem::Truncated:
            refuseUntouched(
                WindowText::tr("The firmware is damaged: the image at {address} does not match its "
                               "own checksum. Download it again.")
                    .replace(QStringLiteral("{address}"), at));
        case ImageProblem::NoBootImage:
            refuseUntouched(WindowText::tr("The firmware has no boot image at {address}, so the {chip_type} "
                                           "would not start.")
                                .replace(QStringLiteral("{address}"), at)
                                .replace(QStringLiteral("{chip_type}"), board));
        // Without a stated problem the general wording below is used.
        case ImageProblem::None:
            break;
        }
    }
    // The road's own words (the window's files never get here in practice).
    std::string what = refused.what();
    // refuseUntouched adds its own closing sentence, so the road's is cut off first: "X. Nothing
    // was written." becomes "X." and then "X. Nothing was written to the board." The size test
    // comes first because the subtraction would wrap around for a shorter text, and it leaves a
    // text that is nothing but this tail as it is.
    const std::string tail = " Nothing was written.";
    if (what.size() > tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0)
        what.erase(what.size() - tail.size());
    refuseUntouched(QString::fromStdString(what));
}

road::WriteReport writeOrRefuse(romlink::ESPLoader& esp, const std::vector<road::Image>& images,
                                const road::WriteOptions& options, WindowListener& listener,
                                const Firmware* firmware) {
    // Refusals and failed verification are reworded here; other exceptions pass through to the
    // job. firmware may be null, which costs the specific wording for an image past the end of the
    // flash.
    try {
        return road::write_images(esp, images, options, listener);
    } catch (const road::Refused& refused) {
        refuseAsWindow(refused, firmware, esp);
    } catch (const road::VerifyFailed& e) {
        throw romlink::FatalError(
            WindowText::tr(
                "Verification failed at {address} ({size}): the flash holds other data than was written.")
                .replace(QStringLiteral("{address}"), hex8(e.address))
                .replace(QStringLiteral("{size}"), sizeText(e.size))
                .toStdString());
    }
}

road::Image imageOf(const QByteArray& data, uint32_t address) {
    // The length is passed explicitly because firmware data contains zero bytes. The image gets an
    // empty name.
    return road::Image::of(address, {}, romlink::Bytes(data.constData(), static_cast<size_t>(data.size())));
}

// Called in a catch block of a job. The errors of the link, the download
// and the firmware file carry their own sentence and pass unchanged; the rest
// (out of memory, a fault of the program) would show a bare type name such as
// "std::bad_alloc", so they become a sentence that says what failed and
// where, and the original goes to the log.
[[noreturn]] void rethrowAsSentence(bool flashing, const QString& stage) {
    QString detail;
    bool memory = false;
    // Throws the exception being handled once more to sort it by type, so this must run inside a
    // catch block: with no active exception the bare throw would end the program. The order of the
    // handlers matters too. std::system_error derives from std::runtime_error and would pass
    // unchanged if that handler stood first.
    try {
        throw;
    } catch (const romlink::InvalidDataError& e) {
        // Noise on the line: the link's own words alone would leave the user
        // with a byte value and nothing to do.
        throw AdvisedError(
            WindowText::tr("The board sent bytes that are no answers of its loader %1: noise on "
                           "the line, or a program on the board printing at another baud "
                           "rate. Check the USB cable and what else is wired to the board's "
                           "serial pins, put the board into download mode again and retry.")
                .arg(stage) +
            QStringLiteral(" (") + QString::fromUtf8(e.what()) + QStringLiteral(")"));
    } catch (const std::bad_alloc& e) {
        // Only this case sets the flag, which picks the "not enough memory" sentence below.
        memory = true;
        detail = QString::fromUtf8(e.what());
    } catch (const std::system_error& e) {
        // typeid on the reference gives the actual derived type, so the log says more than
        // std::system_error would.
        detail =
            QStringLiteral("%1: %2").arg(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (const std::runtime_error&) {
        // AdvisedError passes here as well, so its advice reaches the user word for word.
        throw;
    } catch (const std::exception& e) {
        detail =
            QStringLiteral("%1: %2").arg(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (...) {
        detail = QStringLiteral("an exception of no known type");
    }
    // All three values are filled in by one arg call, so a percent sign followed by a digit inside
    // the detail is not taken for a placeholder.
    qCWarning(lcFlash).noquote() << QStringLiteral("%1 stopped %2: %3")
                                        .arg(flashing ? QStringLiteral("Flashing")
                                                      : QStringLiteral("Erasing"),
                                             stage, detail);
    // stage completes the sentence, as in "Flashing stopped: not enough memory while writing to
    // the board."
    QString message;
    if (flashing)
        message = memory ? WindowText::tr("Flashing stopped: not enough memory %1.")
                         : WindowText::tr("Flashing stopped: unexpected error %1 (details in the log).");
    else
        message = memory ? WindowText::tr("Erasing stopped: not enough memory %1.")
                         : WindowText::tr("Erasing stopped: unexpected error %1 (details in the log).");
    throw std::runtime_error(message.arg(stage).toStdString());
}

} // namespace

AdvisedError::AdvisedError(const QString& advice) : std::runtime_error(advice.toStdString()) {}

// The listener lives only for this call, so a caller that needs notes or pressReset from later
// steps has to create its own.
romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& link, const PortOpener& openPort) {
    progress(WindowText::tr("Connecting..."), 0);
    WindowListener listener(progress, link);
    return connectBoard(device, baudrate, link, openPort, listener);
}

void flashBlock(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                uint32_t address) {
    // A single image is written with verify off and force on, while compress keeps its default. No
    // Firmware is passed, so a refusal is told without checkFits. A caller that wants the flash
    // compared afterwards uses verifyImage.
    WindowListener listener(progress, esp.context());
    road::WriteOptions options;
    options.verify = false;
    options.force = true;
    writeOrRefuse(esp, {imageOf(uncimage, address)}, options, listener, nullptr);
}

std::optional<uint32_t> flashPlain(const QByteArray& uncimage, const ProgressChannel& progress,
                                   romlink::ESPLoader& esp, uint32_t address) {
    // Differs from flashBlock in turning compression off and in telling the caller about lost
    // sectors.
    WindowListener listener(progress, esp.context());
    road::WriteOptions options;
    options.compress = false;
    options.verify = false;
    options.force = true;
    const road::WriteReport report =
        writeOrRefuse(esp, {imageOf(uncimage, address)}, options, listener, nullptr);
    if (report.lost_sectors.empty())
        return std::nullopt;
    // Only the first lost sector is returned; the listener has by then shown what it was notified
    // of.
    return report.lost_sectors.front();
}

void verifyImage(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                 uint32_t address) {
    WindowListener listener(progress, esp.context());
    // A mismatch leaves as FatalError with the same sentence writeOrRefuse uses. A size of 4096
    // bytes is shown as "4 KiB".
    try {
        road::verify_images(esp, {imageOf(uncimage, address)}, listener);
    } catch (const road::VerifyFailed& e) {
        throw romlink::FatalError(
            WindowText::tr(
                "Verification failed at {address} ({size}): the flash holds other data than was written.")
                .replace(QStringLiteral("{address}"), hex8(e.address))
                .replace(QStringLiteral("{size}"), sizeText(e.size))
                .toStdString());
    }
}

QString sizeText(uint64_t bytes) {
    const auto scaled = [](uint64_t value, double unit, const QString& name) {
        // QString::number writes a point whatever the user's locale, so the test for ".0" holds.
        // 1536 bytes become "1.5 KiB", and 4194304 bytes become "4 MiB" once the ".0" is cut.
        QString number = QString::number(value / unit, 'f', 1);
        if (number.endsWith(QLatin1String(".0")))
            number.chop(2);
        return number + QLatin1Char(' ') + name;
    };
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return scaled(bytes, 1024.0, QStringLiteral("KiB"));
    return scaled(bytes, 1024.0 * 1024.0, QStringLiteral("MiB"));
}

double romEraseTimeout(uint64_t flashSize) {
    // Adds up one timeout per erase step, the last for what remains: a flash of two and a half
    // steps counts two full steps and one half. A size of 0 gives 0.
    double total = 0;
    for (uint64_t offset = 0; offset < flashSize; offset += road::ROM_ERASE_STEP)
        total +=
            romlink::ESPLoader::timeout_per_mb(romlink::ESPLoader::ERASE_REGION_TIMEOUT_PER_MB,
                                               std::min<uint64_t>(road::ROM_ERASE_STEP, flashSize - offset));
    return total;
}

void eraseThroughRom(const ProgressChannel& progress, romlink::ESPLoader& esp) {
    // Erases and nothing more: unlike erase_board it neither checks for a known flash size first
    // nor restarts the board afterwards.
    WindowListener listener(progress, esp.context());
    road::erase_chip(esp, listener);
}

std::optional<uint64_t> boardFlashSize(romlink::ESPLoader& esp) {
    return road::board_flash_size(esp);
}

Written writeFirmware(const Firmware& firmware, std::optional<uint64_t> flashSize,
                      const ProgressChannel& progress, romlink::ESPLoader& esp, romlink::Clock& clock,
                      const ConsoleLine& console) {
    // Checked before the first write, so a file that is too large leaves the board as it was. With
    // an unknown size this check is skipped, and a refusal can still come from the write itself.
    if (flashSize) {
        try {
            firmware.checkFits(*flashSize);
        } catch (const firmwarefile::Refusal& refusal) {
            refuseUntouched(QString::fromUtf8(refusal.what()));
        }
    }
    // The images of the file, each read again from the checked file when
    // it is written, so one image is in memory at a time.
    std::vector<road::Image> images;
    // Needed because images leaves out the other entries: with an image, a text file and an image
    // in the directory, entryOf holds 0 and 2.
    QList<int> entryOf; // the directory index of each image
    const QList<Segment> entries = firmware.entries();
    for (int i = 0; i < entries.size(); ++i) {
        const Segment& entry = entries[i];
        if (!entry.image)
            continue;
        road::Image image;
        image.address = entry.address;
        image.size = entry.size;
        image.name = entry.name.toStdString();
        // entry is captured by copy because the loop variable is gone when the read happens.
        // firmware is captured by reference and must outlive the write, which it does since the
        // write ends within this function.
        image.read = [&firmware, entry] {
            const QByteArray data = firmware.readImage(entry);
            return romlink::Bytes(data.constData(), static_cast<size_t>(data.size()));
        };
        images.push_back(std::move(image));
        entryOf << i;
    }
    // What is no image is named where the directory has it; through a
    // loader that writes in address order, all of it first.
    const bool inDirectoryOrder = esp.can_compress();
    int named = 0; // directory entries accounted for
    // end is exclusive. named only moves forward, so no entry is announced twice however often
    // this is called.
    const auto nameSkippedUpTo = [&](int end) {
        for (; named < end; ++named)
            if (!entries[named].image)
                console(QStringLiteral("Cannot handle ") + entries[named].name);
    };
    // Here named reaches the end at once, which turns the later calls into no-ops.
    if (!inDirectoryOrder)
        nameSkippedUpTo(entries.size());

    WindowListener listener(progress, esp.context());
    listener.imageStarted = [&](const road::Notice& n) {
        // other carries the position in images for this notice, not an address, and entryOf leads
        // from there to the directory entry.
        const int entry = entryOf[static_cast<int>(n.other)];
        if (inDirectoryOrder)
            nameSkippedUpTo(entry);
        // Steps past the image itself. With entries image, text file, image, the start of the
        // second image finds named at 1, announces entry 1 and then sets named to 3. max keeps it
        // from falling back when everything was already announced.
        named = std::max(named, entry + 1);
        // A firmware that is no archive gets no segment lines. The address is printed in decimal,
        // so 0x10000 appears as 65536.
        if (firmware.isArchive())
            console(QStringLiteral("Segment: %1 / %2 Size: %3")
                        .arg(entries[entry].name)
                        .arg(entries[entry].address)
                        .arg(n.size));
    };
    Written written;
    // The clock starts after the images are prepared, so the seconds shown leave out download,
    // file check and connecting.
    const double start = clock.now();
    // Default options apply here, unlike in flashBlock, and the firmware goes along so that a
    // refusal can be worded by checkFits.
    writeOrRefuse(esp, images, road::WriteOptions(), listener, &firmware);
    // Entries after the last image have no image start to announce them, so they are named here.
    if (inDirectoryOrder)
        nameSkippedUpTo(entries.size());
    written.seconds = clock.now() - start;
    // Copied out because the listener ends with this function.
    written.notes = listener.notes;
    return written;
}

void flash_board(const ProgressChannel& progress, const QString& device, const QString& source,
                 const JobContext& context) {
    // Declared outside the try block so that the handler can still read how far the job came.
    QString stage;
    try {
        QString path = source;
        // A local path is used as it stands; an address is replaced by the path the cache returns.
        if (isDownloadSource(source)) {
            stage = WindowText::tr("while downloading the firmware");
            path = cache_download(context.cacheDir, context.http, progress, source);
        }
        // Read and check the whole file first, so a bad file never leaves
        // the board touched or half written.
        stage = WindowText::tr("while reading the firmware file");
        // The lambda is called on the spot, so firmware can be initialised from a call whose
        // refusal is reworded. path says where to read, and source is what the user chose.
        Firmware firmware = [&] {
            try {
                return firmwarefile::readFirmware(path, source);
            } catch (const firmwarefile::Refusal& refusal) {
                refuseUntouched(QString::fromUtf8(refusal.what()));
            }
        }();

        stage = WindowText::tr("while connecting to the board");
        romlink::LoaderPtr esp =
            espconnect(progress, device, context.baudrate, context.link, context.openPort);
        stage = WindowText::tr("while writing to the board");
        // The job's console lines go where the link's go.
        const romlink::ConsoleFn& linkConsole = context.link.console;
        // Falls back to the program's own console line when the link has no console. The link's
        // function takes raw text, so the line break is added here.
        const ConsoleLine console = [&linkConsole](const QString& line) {
            if (linkConsole)
                linkConsole(line.toStdString() + "\n");
            else
                consoleLine(line);
        };
        // context.link.clock is dereferenced without a test, so a caller must have set it.
        const Written written = writeFirmware(firmware, road::board_flash_size(*esp), progress, *esp,
                                              *context.link.clock, console);
        // The loader leaves flash mode and restarts (the ROM loader into the
        // new firmware, a stub into the loader its straps chose).
        esp->flash_finish(true);
        // The listener used for writing is gone by now. This one exists to catch a PressReset
        // notice from road::finish.
        WindowListener end(progress, context.link);
        road::finish(*esp, road::After::HardReset, end);
        QStringList finished = {
            WindowText::tr("Finished in {time:.2f} seconds.")
                .replace(QStringLiteral("{time:.2f}"), QString::number(written.seconds, 'f', 2))};
        if (end.pressReset)
            finished << pressResetText();
        // The closing message carries the notes from the write, such as a lost sector, since their
        // own progress texts have been replaced by now.
        progress((finished + written.notes).join(QLatin1Char(' ')), 100);
    } catch (...) {
        rethrowAsSentence(true, stage);
    }
}

void erase_board(const ProgressChannel& progress, const QString& device, const JobContext& context) {
    QString stage = WindowText::tr("while connecting to the board");
    try {
        romlink::LoaderPtr esp =
            espconnect(progress, device, context.baudrate, context.link, context.openPort);
        stage = WindowText::tr("while erasing the flash");
        // One listener serves both erasing and restarting, so its pressReset flag can be read
        // after road::finish.
        WindowListener listener(progress, context.link);
        // A loader without an erase command of its own needs the flash size, so an unknown size is
        // refused before anything is erased. When can_erase is true the size is not asked for.
        if (!esp->can_erase() && !road::board_flash_size(*esp))
            throw romlink::FatalError(
                WindowText::tr(
                    "The board's flash does not tell its size, so the ROM loader cannot erase it. Nothing "
                    "was erased.")
                    .toStdString());
        road::erase_chip(*esp, listener);
        road::finish(*esp, road::After::HardReset, listener);
        QString done = WindowText::tr("Erasing complete!");
        if (listener.pressReset)
            done += QLatin1Char(' ') + pressResetText();
        progress(done, 100);
    } catch (...) {
        // false selects the "Erasing stopped" sentences and the matching log line.
        rethrowAsSentence(false, stage);
    }
}

} // namespace flashjobs
