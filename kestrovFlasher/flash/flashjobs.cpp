#include "kestrovFlasher/flash/flashjobs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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

namespace {

// The link's console, passed on unchanged; the hint to reset the board by
// hand also goes to the window, since that is where the user looks.
romlink::LinkContext withWindowHints(romlink::LinkContext link, const ProgressChannel& progress) {
    const romlink::ConsoleFn console = link.console;
    link.console = [console, progress](const std::string& text) {
        if (console)
            console(text);
        if (text.find("WARNING: This port cannot drive the DTR and RTS lines") != std::string::npos)
            progress(WindowText::tr("This port cannot reset the board: hold its BOOT (FLASH) button, press "
                                    "and release RESET, "
                                    "then release BOOT. Connecting..."),
                     0);
    };
    return link;
}

// Opens the port and detects the chip; the failures a user can mend become
// advice on what to do.
romlink::LoaderPtr detect(const QString& device, int baud, const romlink::LinkContext& link,
                          const PortOpener& open) {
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
        throw AdvisedError(porthints::noAnswerText(device) + QStringLiteral(" (") +
                           QString::fromUtf8(e.what()) + QStringLiteral(")"));
    }
}

// A reset by software (the stub's, or the ROM's end of a write) keeps the
// boot mode the straps latched at the last hardware reset, which was the
// loader's: only a reset on the EN line starts the firmware. False where
// the port cannot pulse it.
bool startFirmware(romlink::ESPLoader& esp) {
    return esp.reset_to_firmware();
}

QString pressResetText() {
    return WindowText::tr(
        "Press the board's RESET button (or unplug and replug it) to start the new firmware.");
}

void reportChip(const ProgressChannel& progress, romlink::ESPLoader& rom) {
    progress(WindowText::tr("Connected. Chip type: {chip_type}")
                 .replace(QStringLiteral("{chip_type}"), QString::fromStdString(rom.get_chip_description())),
             0);
}

// A refusal before the first write: the board keeps what it had, and the
// user is told so.
[[noreturn]] void refuseUntouched(const firmwarefile::Refusal& refusal) {
    throw firmwarefile::Refusal((QString::fromUtf8(refusal.what()) + QLatin1Char(' ') +
                                 WindowText::tr("Nothing was written to the board."))
                                    .toStdString());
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
        memory = true;
        detail = QString::fromUtf8(e.what());
    } catch (const std::system_error& e) {
        detail =
            QStringLiteral("%1: %2").arg(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception& e) {
        detail =
            QStringLiteral("%1: %2").arg(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (...) {
        detail = QStringLiteral("an exception of no known type");
    }
    qCWarning(lcFlash).noquote() << QStringLiteral("%1 stopped %2: %3")
                                        .arg(flashing ? QStringLiteral("Flashing")
                                                      : QStringLiteral("Erasing"),
                                             stage, detail);
    QString message;
    if (flashing)
        message = memory ? WindowText::tr("Flashing stopped: not enough memory %1.")
                         : WindowText::tr("Flashing stopped: unexpected error %1 (details in the log).");
    else
        message = memory ? WindowText::tr("Erasing stopped: not enough memory %1.")
                         : WindowText::tr("Erasing stopped: unexpected error %1 (details in the log).");
    throw std::runtime_error(message.arg(stage).toStdString());
}

QString hex8(uint32_t value) {
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The board goes on with its ROM loader: one console warning, one status.
void announceRomRoad(const ProgressChannel& progress, const romlink::LinkContext& link,
                     const QString& chipType, const std::string& why, bool stubPresent) {
    const std::string warning = stubPresent ? "WARNING: The flasher stub did not start (" + why +
                                                  "); going on with the ROM loader, which is slower.\n"
                                            : "WARNING: This build has no flasher stub for " +
                                                  chipType.toStdString() +
                                                  "; going on with the ROM loader, which is slower.\n";
    if (link.console)
        link.console(warning);
    const QString status =
        stubPresent
            ? WindowText::tr("The flasher stub did not start on {chip_type}: going on with the chip's ROM "
                             "loader, which is slower.")
            : WindowText::tr("No flasher stub for {chip_type} in this build: going on with the chip's ROM "
                             "loader, which is slower.");
    progress(QString(status).replace(QStringLiteral("{chip_type}"), chipType), 0);
}

} // namespace

AdvisedError::AdvisedError(const QString& advice) : std::runtime_error(advice.toStdString()) {}

romlink::LoaderPtr espconnect(const ProgressChannel& progress, const QString& device, int baudrate,
                              const romlink::LinkContext& jobLink, const PortOpener& openPort) {
    const romlink::LinkContext link = withWindowHints(jobLink, progress);
    progress(WindowText::tr("Connecting..."), 0);
    const int romBaud = romlink::ESPLoader::ESP_ROM_BAUD;
    const int detectBaud = std::min(romBaud, baudrate);
    romlink::LoaderPtr rom = detect(device, detectBaud, link, openPort);
    reportChip(progress, *rom);
    const QString chipType = QString::fromStdString(rom->get_chip_description());
    // A stub that is present and starts is always preferred.
    const romlink::StubImagePtr image = rom->STUB_CODE();
    if (image && rom->STUB_CLASS()) {
        romlink::LoaderPtr stub;
        try {
            stub = rom->run_stub(image);
        } catch (const romlink::FatalError& e) {
            // Whatever was started instead of the stub holds the chip: reset
            // it into its ROM loader again, on the same port.
            const romlink::SerialPortPtr port = rom->shared_port();
            const std::string why = e.what();
            rom.reset();
            rom = romlink::ESPLoader::detect_chip(port, detectBaud, "default_reset", false,
                                                  romlink::ESPLoader::DEFAULT_CONNECT_ATTEMPTS, link);
            announceRomRoad(progress, link, chipType, why, true);
        }
        if (stub) {
            if (baudrate == detectBaud)
                return stub;
            try {
                stub->change_baud(baudrate);
                // One short request proves the link at the new rate.
                stub->read_reg(stub->CHIP_DETECT_MAGIC_REG_ADDR(), BAUD_CHECK_TIMEOUT);
                return stub;
            } catch (const romlink::FatalError& e) {
                // Some converters or cables do not carry the higher rate. Start
                // again from the reset and stay at the ROM's rate: slower, but
                // it works.
                if (link.console)
                    link.console("WARNING: The link failed at " + std::to_string(baudrate) + " baud (" +
                                 e.what() + "). Reconnecting at " + std::to_string(romBaud) + " baud.\n");
            }
            stub.reset();
            rom.reset(); // the last holder of the port lets it go, so it can be opened again
            progress(WindowText::tr("The link failed at %1 baud. Connecting again at %2 baud (slower)...")
                         .arg(baudrate)
                         .arg(romBaud),
                     0);
            rom = detect(device, romBaud, link, openPort);
            reportChip(progress, *rom);
            return rom->run_stub();
        }
    } else {
        announceRomRoad(progress, link, chipType, {}, false);
    }
    // The ESP32-family ROMs change the baud rate themselves; the ESP8266 ROM
    // stays at 115200.
    if (rom->IS_ESP32_FAMILY() && baudrate != detectBaud)
        rom->change_baud(baudrate);
    // The ROM loader answers flash commands only once the flash is attached;
    // told the detected size, it writes up to the end of the flash.
    rom->flash_spi_attach(0);
    if (std::optional<uint64_t> size = boardFlashSize(*rom))
        rom->flash_set_parameters(static_cast<uint32_t>(*size));
    return rom;
}

void flashBlock(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                uint32_t address) {
    const QByteArray compressed = firmwarefile::compressImage(uncimage);
    const int blocks = esp.flash_defl_begin(static_cast<uint32_t>(uncimage.size()),
                                            static_cast<uint32_t>(compressed.size()), address);
    const int blockSize = static_cast<int>(esp.FLASH_WRITE_SIZE);
    uint32_t seq = 0;
    for (int offset = 0; offset < compressed.size(); offset += blockSize, ++seq) {
        const int percent = blocks > 0 ? static_cast<int>(100LL * (seq + 1) / blocks) : 100;
        const uint32_t shown = address + seq * esp.FLASH_WRITE_SIZE;
        progress(WindowText::tr("Writing at 0x{address:08x}...")
                     .replace(QStringLiteral("{address:08x}"),
                              QStringLiteral("%1").arg(shown, 8, 16, QLatin1Char('0'))),
                 percent);
        const QByteArray block = compressed.mid(offset, blockSize);
        esp.flash_defl_block(romlink::Bytes(block.constData(), static_cast<size_t>(block.size())), seq,
                             BLOCK_TIMEOUT);
    }
}

std::optional<uint32_t> flashPlain(const QByteArray& uncimage, const ProgressChannel& progress,
                                   romlink::ESPLoader& esp, uint32_t address,
                                   std::optional<uint32_t> nextImage) {
    constexpr uint32_t S = 0x1000, SECTORS_PER_BLOCK = 16;
    const auto size = static_cast<uint32_t>(uncimage.size());
    std::optional<uint32_t> lost;
    // The sectors the image touches, and the erase-size word that makes the
    // ROM erase exactly those: 2e sectors for e up to the head (the sectors
    // to the next 64 KiB boundary), head + e beyond.
    const uint32_t first = address / S;
    const uint32_t sectors = size == 0 ? 0 : (address + size - 1) / S - first + 1;
    const uint32_t head = SECTORS_PER_BLOCK - first % SECTORS_PER_BLOCK;
    uint32_t eraseSectors = 0;
    if (sectors == 0) {
        eraseSectors = 0;
    } else if (sectors >= 2 * head) {
        eraseSectors = sectors - head;
    } else if (sectors % 2 == 0) {
        eraseSectors = sectors / 2;
    } else if (sectors >= 3) {
        // Odd and short: erase the last two sectors first (one sector asked
        // for erases two), then let the image's begin erase the rest.
        esp.flash_begin(2 * S, (first + sectors - 2) * S);
        eraseSectors = (sectors - 1) / 2;
    } else {
        // One sector: the ROM cannot erase it alone.
        eraseSectors = 1;
        const uint32_t next = (first + 1) * S;
        const bool rewritten = nextImage && *nextImage <= next;
        const std::optional<uint64_t> flashEnd = boardFlashSize(esp);
        if (!rewritten && (!flashEnd || next < *flashEnd))
            lost = next;
    }
    const uint32_t blocks = esp.flash_begin(size, address, false, eraseSectors * S);
    const uint32_t blockSize = esp.FLASH_WRITE_SIZE;
    for (uint32_t seq = 0; seq < blocks; ++seq) {
        const uint32_t shown = address + seq * blockSize;
        progress(WindowText::tr("Writing at 0x{address:08x}...")
                     .replace(QStringLiteral("{address:08x}"),
                              QStringLiteral("%1").arg(shown, 8, 16, QLatin1Char('0'))),
                 static_cast<int>(100LL * (seq + 1) / blocks));
        QByteArray block = uncimage.mid(static_cast<int>(seq * blockSize), static_cast<int>(blockSize));
        // The loader takes whole blocks: the last is filled as erased flash.
        block.append(QByteArray(static_cast<int>(blockSize) - block.size(), '\xff'));
        esp.flash_block(romlink::Bytes(block.constData(), static_cast<size_t>(block.size())), seq,
                        BLOCK_TIMEOUT);
    }
    return lost;
}

bool canVerify(const romlink::ESPLoader& esp) {
    return esp.IS_STUB() || esp.IS_ESP32_FAMILY();
}

QString sizeText(uint64_t bytes) {
    const auto scaled = [](uint64_t value, double unit, const QString& name) {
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

void verifyImage(const QByteArray& uncimage, const ProgressChannel& progress, romlink::ESPLoader& esp,
                 uint32_t address) {
    progress(WindowText::tr("Verifying..."), 100);
    const QByteArray expected = QCryptographicHash::hash(uncimage, QCryptographicHash::Md5).toHex();
    const std::string actual = esp.flash_md5sum(address, static_cast<uint32_t>(uncimage.size()));
    if (QByteArray::fromStdString(actual).toLower() != expected)
        throw romlink::FatalError(
            WindowText::tr(
                "Verification failed at {address} ({size}): the flash holds other data than was written.")
                .replace(QStringLiteral("{address}"), hex8(address))
                .replace(QStringLiteral("{size}"), sizeText(static_cast<uint64_t>(uncimage.size())))
                .toStdString());
}

double romEraseTimeout(uint64_t flashSize) {
    double total = 0;
    for (uint64_t offset = 0; offset < flashSize; offset += ROM_ERASE_STEP)
        total += romlink::ESPLoader::timeout_per_mb(romlink::ESPLoader::ERASE_REGION_TIMEOUT_PER_MB,
                                                    std::min<uint64_t>(ROM_ERASE_STEP, flashSize - offset));
    return total;
}

void eraseThroughRom(const ProgressChannel& progress, romlink::ESPLoader& esp) {
    const std::optional<uint64_t> size = boardFlashSize(esp);
    if (!size)
        throw romlink::FatalError(
            WindowText::tr(
                "The board's flash does not tell its size, so the ROM loader cannot erase it. Nothing "
                "was erased.")
                .toStdString());
    // A ROM loader erases at a flash begin before it answers; one begin per
    // step keeps each wait bounded (30 s per MB) and lets the progress move.
    for (uint64_t offset = 0; offset < *size; offset += ROM_ERASE_STEP) {
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(ROM_ERASE_STEP, *size - offset));
        progress(WindowText::tr("Erasing at {address}...")
                     .replace(QStringLiteral("{address}"), hex8(static_cast<uint32_t>(offset))),
                 static_cast<int>(100 * offset / *size));
        esp.flash_begin(step, static_cast<uint32_t>(offset));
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

Written writeFirmware(const Firmware& firmware, std::optional<uint64_t> flashSize,
                      const ProgressChannel& progress, romlink::ESPLoader& esp, romlink::Clock& clock,
                      const ConsoleLine& console) {
    if (flashSize) {
        try {
            firmware.checkFits(*flashSize);
        } catch (const firmwarefile::Refusal& refusal) {
            refuseUntouched(refusal);
        }
    }
    const bool compressed = esp.IS_STUB() || esp.IS_ESP32_FAMILY();
    QList<Segment> images;
    for (const Segment& entry : firmware.entries())
        if (entry.image)
            images << entry;
    // The ESP8266 ROM may erase one sector past an image: in ascending
    // order the next image rewrites it. Elsewhere the directory's order.
    if (!compressed) {
        std::stable_sort(images.begin(), images.end(),
                         [](const Segment& a, const Segment& b) { return a.address < b.address; });
        for (const Segment& entry : firmware.entries())
            if (!entry.image)
                console(QStringLiteral("Cannot handle ") + entry.name);
    }

    Written written;
    const double start = clock.now();
    const QList<Segment> order = compressed ? firmware.entries() : images;
    int i = -1;
    for (const Segment& entry : order) {
        if (!entry.image) {
            console(QStringLiteral("Cannot handle ") + entry.name);
            continue;
        }
        ++i;
        // One image in memory at a time, read again from the checked file.
        const QByteArray data = firmware.readImage(entry);
        if (firmware.isArchive())
            console(QStringLiteral("Segment: %1 / %2 Size: %3")
                        .arg(entry.name)
                        .arg(entry.address)
                        .arg(data.size()));
        if (compressed) {
            flashBlock(data, progress, esp, entry.address);
        } else {
            const std::optional<uint32_t> next =
                i + 1 < images.size() ? std::optional<uint32_t>(images[i + 1].address) : std::nullopt;
            if (std::optional<uint32_t> lost = flashPlain(data, progress, esp, entry.address, next)) {
                console(
                    QStringLiteral("WARNING: The ESP8266 ROM loader erased the 4 KiB sector at %1 after the "
                                   "image at %2; what it held is lost.")
                        .arg(hex8(*lost), hex8(entry.address)));
                const QString note =
                    WindowText::tr("The ROM loader also erased the sector at {sector} after the "
                                   "image at {image}: data there (such as a file system) is lost.")
                        .replace(QStringLiteral("{sector}"), hex8(*lost))
                        .replace(QStringLiteral("{image}"), hex8(entry.address));
                progress(note, 100);
                written.notes << note;
            }
        }
        if (canVerify(esp))
            verifyImage(data, progress, esp, entry.address);
    }
    written.seconds = clock.now() - start;
    if (!canVerify(esp) && !images.isEmpty())
        written.notes << WindowText::tr(
            "The write was not verified: the ESP8266 ROM loader cannot compute a digest "
            "of the flash.");
    return written;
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
        romlink::LoaderPtr esp =
            espconnect(progress, device, context.baudrate, context.link, context.openPort);
        const std::optional<uint64_t> flashSize = boardFlashSize(*esp);
        stage = WindowText::tr("while writing to the board");
        // The job's console lines go where the link's go.
        const romlink::ConsoleFn& linkConsole = context.link.console;
        const ConsoleLine console = [&linkConsole](const QString& line) {
            if (linkConsole)
                linkConsole(line.toStdString() + "\n");
            else
                consoleLine(line);
        };
        const Written written =
            writeFirmware(firmware, flashSize, progress, *esp, *context.link.clock, console);
        esp->flash_finish(true);
        QStringList finished = {
            WindowText::tr("Finished in {time:.2f} seconds.")
                .replace(QStringLiteral("{time:.2f}"), QString::number(written.seconds, 'f', 2))};
        if (!startFirmware(*esp))
            finished << pressResetText();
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
        if (esp->IS_STUB())
            esp->erase_flash();
        else
            eraseThroughRom(progress, *esp);
        QString done = WindowText::tr("Erasing complete!");
        if (!startFirmware(*esp))
            done += QLatin1Char(' ') + pressResetText();
        progress(done, 100);
    } catch (...) {
        rethrowAsSentence(false, stage);
    }
}

} // namespace flashjobs
