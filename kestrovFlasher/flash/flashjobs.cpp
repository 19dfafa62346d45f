#include "kestrovFlasher/flash/flashjobs.h"

#include <QCoreApplication>
#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/firmware/downloadcache.h"
#include "kestrovFlasher/firmware/firmwaresource.h"
#include "kestrovFlasher/devices/porthints.h"
#include "romlink/ports.h"

Q_LOGGING_CATEGORY(lcFlash, "kestrovFlasher.flash")

namespace flashjobs {

using firmwarefile::Firmware;
using firmwarefile::Segment;

namespace {

// The link's console, passed on unchanged; the hint to reset the board by
// hand also goes to the window, since that is where the user looks.
romlink::LinkContext withWindowHints(romlink::LinkContext link, const ProgressChannel& progress) {
    const romlink::ConsoleFn console = link.console;
    link.console = [console, progress](const std::string& text) {
        if (console)
            console(text);
        if (text.find("WARNING: This port cannot drive the DTR and RTS lines") != std::string::npos)
            progress(WindowText::tr("This port cannot reset the board: hold its BOOT (FLASH) button, press and release RESET, "
                        "then release BOOT. Connecting..."),
                     0);
    };
    return link;
}

// Opens the port and detects the chip; the failures a user can mend become
// advice on what to do.
romlink::LoaderPtr detect(const QString& device, int baud, const romlink::LinkContext& link, const PortOpener& open) {
    try {
        romlink::SerialPortPtr port = open ? open(device) : romlink::openPort(device.toStdString());
        return romlink::ESPLoader::detect_chip(std::move(port), baud, "default_reset", false,
                                               romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS, link);
    } catch (const romlink::PortOpenError& e) {
        const QString path = QString::fromStdString(e.path());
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
        throw;
    } catch (const romlink::ConnectError& e) {
        throw AdvisedError(porthints::noAnswerText(device) + QStringLiteral(" (") + QString::fromUtf8(e.what()) +
                           QStringLiteral(")"));
    }
}

void reportChip(const ProgressChannel& progress, romlink::ESPLoader& rom) {
    progress(WindowText::tr("Connected. Chip type: {chip_type}")
                 .replace(QStringLiteral("{chip_type}"), QString::fromStdString(rom.get_chip_description())),
             0);
}

// A refusal before the first write: the board keeps what it had, and the
// user is told so.
[[noreturn]] void refuseUntouched(const firmwarefile::Refusal& refusal) {
    throw firmwarefile::Refusal(
        (QString::fromUtf8(refusal.what()) + QLatin1Char(' ') + WindowText::tr("Nothing was written to the board.")).toStdString());
}

// Called in a catch block of a job. The errors of the link, the download
// and the firmware file carry their own sentence and pass unchanged; the rest
// (out of memory, a fault of the program) would show a bare type name such as
// "std::bad_alloc", so they become a sentence that says what failed and
// where, and the original goes to the log.
[[noreturn]] void rethrowAsSentence(bool flashing, const QString& stage) {
    QString detail;
    bool memory = false;
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        memory = true;
        detail = QString::fromUtf8(e.what());
    } catch (const std::system_error& e) {
        detail = QStringLiteral("%1: %2").arg(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception& e) {
        detail = QStringLiteral("%1: %2").arg(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (...) {
        detail = QStringLiteral("an exception of no known type");
    }
    qCWarning(lcFlash).noquote() << QStringLiteral("%1 stopped %2: %3")
                                        .arg(flashing ? QStringLiteral("Flashing") : QStringLiteral("Erasing"), stage,
                                             detail);
    QString message;
    if (flashing)
        message = memory ? WindowText::tr("Flashing stopped: not enough memory %1.") : WindowText::tr("Flashing stopped: unexpected error %1 (details in the log).");
    else
        message = memory ? WindowText::tr("Erasing stopped: not enough memory %1.") : WindowText::tr("Erasing stopped: unexpected error %1 (details in the log).");
    throw std::runtime_error(message.arg(stage).toStdString());
}

}  // namespace

AdvisedError::AdvisedError(const QString& advice) : std::runtime_error(advice.toStdString()) {}

romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& jobLink, const PortOpener& openPort) {
    const romlink::LinkContext link = withWindowHints(jobLink, progress);
    progress(WindowText::tr("Connecting..."), 0);
    const int romBaud = romlink::ESPLoader::ESP_ROM_BAUD;
    const int detectBaud = std::min(romBaud, baudrate);
    romlink::LoaderPtr rom = detect(device, detectBaud, link, openPort);
    reportChip(progress, *rom);
    // Every write and erase goes through the stub; without one for this
    // family the job ends here, before the board is touched any further.
    if (!rom->STUB_CODE())
        throw std::runtime_error(
            WindowText::tr("No flasher stub is available for {chip_type} in this build, so this board cannot be "
                           "flashed or erased. Use a kestrov-flasher release that supports this chip.")
                .replace(QStringLiteral("{chip_type}"), QString::fromStdString(rom->get_chip_description()))
                .toStdString());
    romlink::LoaderPtr stub = rom->run_stub();
    if (baudrate == detectBaud)
        return stub;
    try {
        stub->change_baud(baudrate);
        // One short request proves the link at the new rate.
        stub->read_reg(stub->CHIP_DETECT_MAGIC_REG_ADDR(), BAUD_CHECK_TIMEOUT);
        return stub;
    } catch (const romlink::FatalError& e) {
        // Some converters or cables do not carry the higher rate. Start
        // again from the reset and stay at the ROM's rate: slower, but it works.
        if (link.console)
            link.console("WARNING: The link failed at " + std::to_string(baudrate) + " baud (" + e.what() +
                         "). Reconnecting at " + std::to_string(romBaud) + " baud.\n");
    }
    stub.reset();
    rom.reset();  // the last holder of the port lets it go, so it can be opened again
    progress(WindowText::tr("The link failed at %1 baud. Connecting again at %2 baud (slower)...").arg(baudrate).arg(romBaud), 0);
    rom = detect(device, romBaud, link, openPort);
    reportChip(progress, *rom);
    return rom->run_stub();
}

void flashBlock(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp, uint32_t address) {
    const QByteArray compressed = firmwarefile::compressImage(uncimage);
    const int blocks = esp.flash_defl_begin(static_cast<uint32_t>(uncimage.size()),
                                            static_cast<uint32_t>(compressed.size()), address);
    const int blockSize = static_cast<int>(esp.FLASH_WRITE_SIZE);
    uint32_t seq = 0;
    for (int offset = 0; offset < compressed.size(); offset += blockSize, ++seq) {
        const int percent = blocks > 0 ? static_cast<int>(100LL * (seq + 1) / blocks) : 100;
        const uint32_t shown = address + seq * esp.FLASH_WRITE_SIZE;
        progress(WindowText::tr("Writing at 0x{address:08x}...")
                     .replace(QStringLiteral("{address:08x}"), QStringLiteral("%1").arg(shown, 8, 16, QLatin1Char('0'))),
                 percent);
        const QByteArray block = compressed.mid(offset, blockSize);
        esp.flash_defl_block(romlink::Bytes(block.constData(), static_cast<size_t>(block.size())), seq, BLOCK_TIMEOUT);
    }
}

std::optional<uint64_t> boardFlashSize(romlink::ESPLoader& esp) {
    try {
        if (std::optional<uint32_t> size = esp.known_flash_size())
            return *size;
    } catch (const romlink::FatalError& e) {
        // A flash that does not say its size: images are held to the largest.
        qCWarning(lcFlash).noquote() << "The flash did not say its size:" << e.what();
    }
    return std::nullopt;
}

double writeFirmware(const Firmware& firmware, std::optional<uint64_t> flashSize, const ProgressChannel& progress,
                     romlink::ESPLoader& esp, romlink::Clock& clock, const ConsoleLine& console) {
    if (flashSize) {
        try {
            firmware.checkFits(*flashSize);
        } catch (const firmwarefile::Refusal& refusal) {
            refuseUntouched(refusal);
        }
    }
    const double start = clock.now();
    for (const Segment& entry : firmware.entries()) {
        if (!entry.image) {
            console(QStringLiteral("Cannot handle ") + entry.name);
            continue;
        }
        // One image in memory at a time, read again from the checked file.
        const QByteArray data = firmware.readImage(entry);
        if (firmware.isArchive())
            console(QStringLiteral("Segment: %1 / %2 Size: %3").arg(entry.name).arg(entry.address).arg(data.size()));
        flashBlock(data, progress, esp, entry.address);
    }
    return clock.now() - start;
}

void flash_board(const ProgressChannel& progress, const QString& device, const QString& source,
                 const JobContext& context) {
    QString stage;
    try {
        QString path = source;
        if (isDownloadSource(source)) {
            stage = WindowText::tr("while downloading the firmware");
            path = cache_download(context.cacheDir, context.http, progress, source);
        }
        // Read and check the whole file first, so a bad file never leaves
        // the board touched or half written.
        stage = WindowText::tr("while reading the firmware file");
        Firmware firmware = [&] {
            try {
                return firmwarefile::readFirmware(path, source);
            } catch (const firmwarefile::Refusal& refusal) {
                refuseUntouched(refusal);
            }
        }();

        stage = WindowText::tr("while connecting to the board");
        romlink::LoaderPtr esp = espconnect(progress, device, context.baudrate, context.link, context.openPort);
        const std::optional<uint64_t> flashSize = boardFlashSize(*esp);
        stage = WindowText::tr("while writing to the board");
        const double elapsed = writeFirmware(firmware, flashSize, progress, *esp, *context.link.clock, consoleLine);
        esp->flash_finish(true);
        progress(
            WindowText::tr("Finished in {time:.2f} seconds.").replace(QStringLiteral("{time:.2f}"), QString::number(elapsed, 'f', 2)),
            100);
    } catch (...) {
        rethrowAsSentence(true, stage);
    }
}

void erase_board(const ProgressChannel& progress, const QString& device, const JobContext& context) {
    QString stage = WindowText::tr("while connecting to the board");
    try {
        romlink::LoaderPtr esp = espconnect(progress, device, context.baudrate, context.link, context.openPort);
        stage = WindowText::tr("while erasing the flash");
        esp->erase_flash();
        progress(WindowText::tr("Erasing complete!"), 100);
    } catch (...) {
        rethrowAsSentence(false, stage);
    }
}

}  // namespace flashjobs
