// Checks our flasher stub on a real board: uploads it, raises the baud rate,
// writes a generated 1 MiB image (compressed) at a flash offset, compares
// the chip's digest with the image's, erases the region and checks that it
// reads blank. It overwrites that flash region: use a board you may wipe.
//
//   stub-check PORT [OFFSET]      e.g. stub-check /dev/ttyUSB0 0x100000
#include <QCryptographicHash>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <zlib.h>

#include "romlink/ESPLoader.h"
#include "romlink/ports.h"

namespace {

std::string md5Hex(const std::string& data) {
    return QCryptographicHash::hash(QByteArray(data.data(), static_cast<int>(data.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

std::string testImage(std::size_t n) {
    std::string out(n, '\0');
    uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // runs of blank flash, text-like and random stretches
        const std::size_t region = (i / 4096) % 4;
        out[i] = region == 0 ? '\xFF' : region == 1 ? "DCC decoder "[i % 12] : static_cast<char>(x >> 24);
    }
    return out;
}

bool step(const char* what, bool ok) {
    std::printf("%-44s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stub-check PORT [OFFSET]\n");
        return 2;
    }
    const uint32_t offset = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 0x100000;
    if (offset % 0x10000 != 0) {
        std::fprintf(stderr, "stub-check: the offset must be a multiple of 0x10000\n");
        return 2;
    }
    try {
        romlink::LinkContext link;
        auto rom = romlink::ESPLoader::detect_chip(romlink::openPort(argv[1]), 115200, "default_reset", false,
                                                   7, link);
        std::printf("chip: %s\n", rom->get_chip_description().c_str());
        auto esp = rom->run_stub();
        esp->change_baud(460800);

        const std::string image = testImage(1 << 20);
        uLongf size = compressBound(static_cast<uLong>(image.size()));
        std::string z(size, '\0');
        compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(image.data()),
                  static_cast<uLong>(image.size()), 9);
        z.resize(size);
        const int blocks = esp->flash_defl_begin(static_cast<uint32_t>(image.size()),
                                                 static_cast<uint32_t>(z.size()), offset);
        for (int seq = 0; seq < blocks; ++seq)
            esp->flash_defl_block(z.substr(seq * esp->FLASH_WRITE_SIZE, esp->FLASH_WRITE_SIZE), seq, 3.0);
        esp->flash_defl_finish(false);
        bool ok = step("compressed write of 1 MiB", true);
        ok &= step("digest of the written region matches",
                   esp->flash_md5sum(offset, static_cast<uint32_t>(image.size())) == md5Hex(image));
        esp->erase_region(offset, 0x10000);
        ok &= step("erased 64 KiB reads blank",
                   esp->flash_md5sum(offset, 0x10000) == md5Hex(std::string(0x10000, '\xFF')));
        ok &= step("the rest of the image is kept",
                   esp->flash_md5sum(offset + 0x10000, 0xF0000) == md5Hex(image.substr(0x10000)));
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stub-check: %s\n", e.what());
        return 1;
    }
}
