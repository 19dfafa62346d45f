#include "kestrovFlasher/flash/flashjobs.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/firmware/downloadcache.h"
#include "kestrovFlasher/firmware/firmwaresource.h"

Q_LOGGING_CATEGORY(lcFlash, "kestrovFlasher.flash")

namespace flashjobs {

using firmwarefile::Firmware;
using firmwarefile::Segment;

namespace {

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

romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& link, const PortOpener& openPort) {
    progress(WindowText::tr("Connecting..."), 0);
    const int detectBaud = std::min(romlink::ESPLoader::ESP_ROM_BAUD, baudrate);
    romlink::LoaderPtr rom =
        openPort ? romlink::ESPLoader::detect_chip(openPort(device), detectBaud, "default_reset", false,
                                                   romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS, link)
                 : romlink::ESPLoader::detect_chip(device.toStdString(), detectBaud, "default_reset", false,
                                                   romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS, link);
    const QString chipType = QString::fromStdString(rom->get_chip_description());
    progress(WindowText::tr("Connected. Chip type: {chip_type}").replace(QStringLiteral("{chip_type}"), chipType), 0);
    // Every write and erase goes through the stub; without one for this
    // family the job ends here, before the board is touched any further.
    if (!rom->STUB_CODE())
        throw std::runtime_error(
            WindowText::tr("No flasher stub is available for {chip_type} in this build, so this board cannot be "
                           "flashed or erased. Use a kestrov-flasher release that supports this chip.")
                .replace(QStringLiteral("{chip_type}"), chipType)
                .toStdString());
    romlink::LoaderPtr stub = rom->run_stub();
    stub->change_baud(baudrate);
    return stub;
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
