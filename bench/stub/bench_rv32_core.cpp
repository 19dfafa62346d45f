// The virtual board's RV32 core on the stub's real work: the RV32 QEMU test
// build of our stub, in the core on a model of QEMU's virt machine, takes a
// compressed 1 MiB firmware-like image from the link (inflate and flash
// writes) and digests it (MD5). Prints instructions per second of host time
// for each part. Not a test: it prints numbers.
#include <QCryptographicHash>
#include <chrono>
#include <cstdio>
#include <memory>
#include <zlib.h>

#include "BenchSupport.h"
#include "StubPorts.h"
#include "romlink/chips/ESP8266.h"

namespace {

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

} // namespace

int main() {
    const QByteArray qimage = bench::firmwareLikeImage(1 << 20);
    const std::string image(qimage.constData(), static_cast<std::size_t>(qimage.size()));
    uLongf size = compressBound(static_cast<uLong>(image.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(image.data()),
              static_cast<uLong>(image.size()), 9);
    z.resize(size);

    auto clock0 = std::chrono::steady_clock::now();
    auto port = std::make_shared<stubtest::IssPort>(STUB_RV32_TEST_ELF);
    const uint64_t startup = port->instructions();
    std::printf("start-up (clearing 4 MiB of RAM flash): %.1f M instructions, %.0f M/s\n", startup / 1e6,
                startup / 1e6 / seconds(clock0));
    port->read(6); // the greeting

    romlink::LinkContext ctx;
    ctx.console = [](const std::string&) {};
    romlink::ESP8266ROM rom(port, romlink::ESPLoader::ESP_ROM_BAUD, false, ctx);
    romlink::ESP8266StubLoader esp(rom);

    uint64_t before = port->instructions();
    clock0 = std::chrono::steady_clock::now();
    const int blocks =
        esp.flash_defl_begin(static_cast<uint32_t>(image.size()), static_cast<uint32_t>(z.size()), 0);
    for (int seq = 0; seq < blocks; ++seq)
        esp.flash_defl_block(z.substr(seq * esp.FLASH_WRITE_SIZE, esp.FLASH_WRITE_SIZE), seq, 3.0);
    esp.flash_defl_finish(false);
    double t = seconds(clock0);
    uint64_t n = port->instructions() - before;
    std::printf("compressed write of 1 MiB (%zu bytes in): %.1f M instructions in %.2f s, %.0f M/s\n",
                z.size(), n / 1e6, t, n / 1e6 / t);

    before = port->instructions();
    clock0 = std::chrono::steady_clock::now();
    const std::string md5 = esp.flash_md5sum(0, static_cast<uint32_t>(image.size()));
    t = seconds(clock0);
    n = port->instructions() - before;
    const bool right = md5 == QCryptographicHash::hash(qimage, QCryptographicHash::Md5).toHex().toStdString();
    std::printf("MD5 of 1 MiB: %.1f M instructions in %.2f s, %.0f M/s (digest %s)\n", n / 1e6, t,
                n / 1e6 / t, right ? "right" : "WRONG");
    return right ? 0 : 1;
}
