// virtual-board: a virtual ESP board on a loopback TCP port or a pty, in
// real time, for end-to-end runs of the application and for benchmarks.
#include <cstring>
#include <iostream>
#include <string>

#include "BoardLink.h"
#include "VirtualChip.h"
#include "romlink/Clock.h"

namespace {

// Printed to stdout by --help, and to stderr after the reason when the command line is rejected.
// The parser in main does not read this text, so a new option, range or default has to be changed
// in both places.
const char* kUsage =
    "usage: virtual-board (--tcp 127.0.0.1:PORT | --pty PATH) [options]\n"
    "  --tcp 127.0.0.1:PORT   listen on loopback (PORT 0: any free port)\n"
    "  --pty PATH             create a pty and link PATH to its device\n"
    "  --boot rom|firmware    state at start (default rom: boot button held)\n"
    "  --chip esp8266|esp32|esp32s2|esp32s3beta2|esp32c3   chip family (default esp8266)\n"
    "  --package N            package version of an esp32, esp32s2 or esp32c3 (default 1 on esp32, else 0)\n"
    "  --revision N           esp32 chip revision 0-3 (default 3)\n"
    "  --usb                  esp32s2: the link is the chip's own USB port\n"
    "  --flash-size BYTES     flash size, suffix K or M allowed (default 4M)\n"
    "  --crystal MHZ          crystal frequency (default 26, esp32: 40)\n"
    "  --throttle             pace both directions at the chip's current baud rate\n"
    "  --throttle-baud N      the same (the former spelling; N is not used)\n"
    "  --timing real|instant  flash work and line time take real time (default instant)\n"
    "  --stub-core image|host an uploaded stub runs as machine code on the chip's core\n"
    "                         (ESP8266, ESP32-C3; default), or as the host-built core\n"
    "control lines on stdin: reset rom | reset firmware | dump FILE OFFSET LENGTH | fault refuse-block "
    "OPCODE SEQ |\n"
    "  fault drop-write ADDRESS | fault silent | fault reject-segment INDEX [TIMES|always] |\n"
    "  fault debug-silent [AFTER] | fault no-debug | fault noise [until-sync] |\n"
    "  fault unplug-at-segment N | unplug | plug |\n"
    "  fault clear | files | file OUTFILE NAME | input | say TEXT | print TEXT | status | quit\n";

// Base 0 lets stoul take decimal, 0x hex and leading-zero octal, and `used` marks where the digits
// end, so the remainder is the suffix. "4M" gives 4 << 20 = 4194304 and "512K" gives 512 << 10 =
// 524288. Text without digits makes stoul throw, which main reports like any other bad option.
uint32_t parseSize(const std::string& text) {
    std::size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    const std::string suffix = text.substr(used);
    if (suffix == "K" || suffix == "k")
        v <<= 10;
    else if (suffix == "M" || suffix == "m")
        v <<= 20;
    else if (!suffix.empty())
        throw std::invalid_argument("bad size " + text);
    return static_cast<uint32_t>(v);
}

} // namespace

int main(int argc, char** argv) {
    vchip::Config config;
    config.bootMode = vchip::Mode::Rom;
    vchip::LinkOptions link;
    bool haveLink = false;
    bool realTiming = false;
    vchip::StubRuns stubRuns = vchip::StubRuns::Image;
    std::string crystal;
    std::string chip = "esp8266";
    // -1 means "not given". The default depends on the chip family, and --chip may come later on
    // the command line, so it is settled after the loop.
    int package = -1;
    // Passed on for esp32 alone; the other families take no revision here.
    int revision = 3;
    bool usb = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the argument after the current option and moves the loop's own index onto it,
            // so the next ++i lands on the following option. It must be called once per option
            // that has a value, or the value would be read as an option itself.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--tcp") {
                const std::string v = value();
                const auto colon = v.rfind(':');
                const std::string host = v.substr(0, colon);
                if (colon == std::string::npos || (host != "127.0.0.1" && host != "localhost"))
                    throw std::invalid_argument("--tcp listens on 127.0.0.1 only");
                link.kind = vchip::LinkOptions::Kind::Tcp;
                link.tcpPort = static_cast<uint16_t>(std::stoul(v.substr(colon + 1)));
                haveLink = true;
            } else if (arg == "--pty") {
                link.kind = vchip::LinkOptions::Kind::Pty;
                link.ptyPath = value();
                haveLink = true;
            } else if (arg == "--boot") {
                const std::string v = value();
                if (v != "rom" && v != "firmware")
                    throw std::invalid_argument("--boot rom|firmware");
                // Kept in config for now; it has to survive the replacement of config after the
                // loop.
                config.bootMode = v == "rom" ? vchip::Mode::Rom : vchip::Mode::Firmware;
            } else if (arg == "--chip") {
                chip = value();
                if (chip != "esp8266" && chip != "esp32" && chip != "esp32s2" && chip != "esp32s3beta2" &&
                    chip != "esp32c3")
                    throw std::invalid_argument("--chip esp8266|esp32|esp32s2|esp32s3beta2|esp32c3");
            } else if (arg == "--package") {
                package = std::stoi(value());
                if (package < 0 || package > 15)
                    throw std::invalid_argument("--package 0-15");
            } else if (arg == "--revision") {
                revision = std::stoi(value());
                if (revision < 0 || revision > 3)
                    throw std::invalid_argument("--revision 0-3");
            } else if (arg == "--usb") {
                usb = true;
            } else if (arg == "--flash-size") {
                config.flashSize = parseSize(value());
            } else if (arg == "--crystal") {
                // Kept as text until the family's configuration exists, because that configuration
                // brings its own crystal value and would overwrite a number stored now.
                crystal = value();
            } else if (arg == "--throttle") {
                link.throttle = true;
            } else if (arg == "--throttle-baud") {
                // The former spelling: the pace now follows the chip's own rate,
                // so the number is only checked.
                if (std::stoi(value()) <= 0)
                    throw std::invalid_argument("--throttle-baud needs a positive rate");
                link.throttle = true;
            } else if (arg == "--timing") {
                const std::string v = value();
                if (v != "real" && v != "instant")
                    throw std::invalid_argument("--timing real|instant");
                realTiming = v == "real";
            } else if (arg == "--stub-core") {
                const std::string v = value();
                if (v != "image" && v != "host")
                    throw std::invalid_argument("--stub-core image|host");
                stubRuns = v == "host" ? vchip::StubRuns::HostCore : vchip::StubRuns::Image;
            } else if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            } else {
                throw std::invalid_argument("unknown option " + arg);
            }
        }
        if (!haveLink)
            throw std::invalid_argument("--tcp or --pty is required");
        // The family calls below return a whole new Config, which would lose what the loop stored
        // in the old one. The flash size is handed to them and the boot mode is put back
        // afterwards. An esp8266 keeps the Config it started with.
        const uint32_t flashSize = config.flashSize;
        const vchip::Mode bootMode = config.bootMode;
        // With --chip esp32 and no --package this is 1; an explicit --package 0 stays 0, which is
        // why the unset value is negative and not zero.
        const auto pkg = static_cast<uint8_t>(package < 0 ? (chip == "esp32" ? 1 : 0) : package);
        if (chip == "esp32")
            config = vchip::Config::esp32(pkg, revision, flashSize);
        else if (chip == "esp32s2")
            config = vchip::Config::esp32s2(pkg, usb, flashSize);
        else if (chip == "esp32s3beta2")
            config = vchip::Config::esp32s3beta2(flashSize);
        else if (chip == "esp32c3")
            config = vchip::Config::esp32c3(pkg, flashSize);
        config.bootMode = bootMode;
        // Applied after the family is chosen, so an explicit crystal overrides the family's value
        // and an absent one leaves it alone.
        if (!crystal.empty())
            config.crystalMHz = std::stod(crystal);
        // Clearing the lowest set bit leaves zero just for powers of two: 4M is 0x400000 &
        // 0x3FFFFF = 0, while 3M is 0x300000 & 0x2FFFFF = 0x200000 and is refused. Zero would pass
        // that test, so the lower bound is needed as well.
        if (config.flashSize < (256u << 10) || (config.flashSize & (config.flashSize - 1)))
            throw std::invalid_argument("flash size must be a power of two from 256K");
    } catch (const std::exception& e) {
        std::cerr << "virtual-board: " << e.what() << "\n" << kUsage;
        // Exit status 2 marks a bad command line; 1 marks a failure while opening or running the
        // board.
        return 2;
    }
    // This holds under --timing real too: counting the line time in the chip as well would charge
    // it twice.
    if (link.throttle)
        config.timing.lineTime = false; // the paced link already takes the line time
    // Set here and not in the loop, since a family configuration would have replaced it.
    config.stubRuns = stubRuns;
    // Instant timing removes the chip's own delays but leaves link.throttle alone, so --throttle
    // can still pace the link while flash work costs nothing.
    if (!realTiming) {
        config.timing.lineTime = false;
        config.timing.cpuInstructionsTakeTime = false;
        config.timing.sectorErase = 0;
        config.timing.md5PerMiB = 0;
    }
    try {
        // The chip is declared before the link built on it, so it is destroyed after the link,
        // also when open or run throws.
        vchip::VirtualChip chip(config, romlink::systemClock());
        vchip::BoardLink board(chip, link);
        // The link has to be open before it is run. main stays in run until the board ends, then
        // returns 0.
        board.open();
        board.run();
    } catch (const std::exception& e) {
        std::cerr << "virtual-board: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
