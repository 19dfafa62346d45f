#include "kestrovFlasher/flash/flashjobs.h"

#include <QCoreApplication>
#include <algorithm>
#include <stdexcept>

#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/devices/porthints.h"
#include "romlink/ports.h"
#include "kestrovFlasher/firmware/downloadcache.h"
#include "kestrovFlasher/firmware/firmwaresource.h"

namespace flashjobs {

using windowtext::tr;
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
            progress(tr("This port cannot reset the board: hold its BOOT (FLASH) button, press and release RESET, "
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
    progress(tr("Connected. Chip type: {chip_type}")
                 .replace(QStringLiteral("{chip_type}"), QString::fromStdString(rom.get_chip_description())),
             0);
}

}  // namespace

AdvisedError::AdvisedError(const QString& advice) : std::runtime_error(advice.toStdString()) {}

romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& jobLink, const PortOpener& open) {
    const romlink::LinkContext link = withWindowHints(jobLink, progress);
    progress(tr("Connecting..."), 0);
    const int romBaud = romlink::ESPLoader::ESP_ROM_BAUD;
    const int detectBaud = std::min(romBaud, baudrate);
    romlink::LoaderPtr rom = detect(device, detectBaud, link, open);
    reportChip(progress, *rom);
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
    progress(tr("The link failed at %1 baud. Connecting again at %2 baud (slower)...").arg(baudrate).arg(romBaud), 0);
    rom = detect(device, romBaud, link, open);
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
        progress(tr("Writing at 0x{address:08x}...")
                     .replace(QStringLiteral("{address:08x}"), QStringLiteral("%1").arg(shown, 8, 16, QLatin1Char('0'))),
                 percent);
        const QByteArray block = compressed.mid(offset, blockSize);
        esp.flash_defl_block(romlink::Bytes(block.constData(), static_cast<size_t>(block.size())), seq, BLOCK_TIMEOUT);
    }
}

double writeFirmware(const Firmware& firmware, const ProgressChannel& progress, romlink::ESPLoader& esp,
                     romlink::Clock& clock, const ConsoleLine& console) {
    const double start = clock.now();
    for (const Segment& entry : firmware.entries) {
        if (!entry.image) {
            console(QStringLiteral("Cannot handle ") + entry.name);
            continue;
        }
        if (firmware.archive)
            console(
                QStringLiteral("Segment: %1 / %2 Size: %3").arg(entry.name).arg(entry.address).arg(entry.data.size()));
        flashBlock(entry.data, progress, esp, entry.address);
    }
    return clock.now() - start;
}

void flash_board(const ProgressChannel& progress, const QString& device, const QString& source,
                 const JobContext& context) {
    const QString path =
        isDownloadSource(source) ? cache_download(context.cacheDir, context.http, progress, source) : source;
    // Read and check the whole file first, so a bad archive never leaves
    // the board half written.
    const Firmware firmware = firmwarefile::readFirmware(path);

    romlink::LoaderPtr esp = espconnect(progress, device, context.baudrate, context.link);
    const double elapsed = writeFirmware(firmware, progress, *esp, *context.link.clock, consoleLine);
    esp->flash_finish(true);
    progress(tr("Finished in {time:.2f} seconds.").replace(QStringLiteral("{time:.2f}"), QString::number(elapsed, 'f', 2)),
             100);
}

void erase_board(const ProgressChannel& progress, const QString& device, const JobContext& context) {
    romlink::LoaderPtr esp = espconnect(progress, device, context.baudrate, context.link);
    esp->erase_flash();
    progress(tr("Erasing complete!"), 100);
}

}  // namespace flashjobs
