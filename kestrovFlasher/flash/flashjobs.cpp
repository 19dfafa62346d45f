#include "kestrovFlasher/flash/flashjobs.h"

#include <algorithm>

#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/firmware/downloadcache.h"
#include "kestrovFlasher/firmware/firmwaresource.h"

namespace flashjobs {

using firmwarefile::Firmware;
using firmwarefile::Segment;

romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& link) {
    progress(WindowText::tr("Connecting..."), 0);
    const int detectBaud = std::min(romlink::ESPLoader::ESP_ROM_BAUD, baudrate);
    romlink::LoaderPtr rom = romlink::ESPLoader::detect_chip(device.toStdString(), detectBaud, "default_reset",
                                                             false, romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS, link);
    progress(WindowText::tr("Connected. Chip type: {chip_type}")
                 .replace(QStringLiteral("{chip_type}"), QString::fromStdString(rom->get_chip_description())),
             0);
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
    progress(WindowText::tr("Finished in {time:.2f} seconds.").replace(QStringLiteral("{time:.2f}"), QString::number(elapsed, 'f', 2)),
             100);
}

void erase_board(const ProgressChannel& progress, const QString& device, const JobContext& context) {
    romlink::LoaderPtr esp = espconnect(progress, device, context.baudrate, context.link);
    esp->erase_flash();
    progress(WindowText::tr("Erasing complete!"), 100);
}

}  // namespace flashjobs
