// romlink: the bootloader link on the command line. Talks to one board or to
// several at once (one thread and one link each), and works on image files.
// Exit status: 0 success, 1 an operation failed, 2 wrong usage.
#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "Cli.h"
#include "DeviceCommands.h"
#include "ImageCommands.h"
#include "kestrovFlasher/base/consts.h"
#include "romlink/flasher/Flasher.h"

namespace romlinkcli {
namespace {

// Turns one command line into either an image-file job or a board job, and the outcome into an
// exit status. Parsing fills the global options and one of two command objects. A file command
// runs at once and needs no port. For a board command the ports and an optional stub are settled
// first, then each port gets its own session, on its own thread when there are several. The
// threads share the options, the command, the output and the stub, and the summary is written
// after the last one has ended.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The USB-serial ports of the boards the window lists too.
std::vector<std::string> supported_usb_ports() {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // The lookup below needs the vendor and product ids as a pair, so a port lacking either
        // one cannot match and is skipped.
        if (!info.hasVendorIdentifier() || !info.hasProductIdentifier())
            continue;
        const QPair<quint16, quint16> id(info.vendorIdentifier(), info.productIdentifier());
        if (consts::PREFERED_PORTS.contains(id))
            ports.push_back(info.systemLocation().toStdString());
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// Expands each "all" in place, drops empty names and removes repeats, so "all" can be mixed with
// named ports. The returned list is never empty: every path without a port throws.
std::vector<std::string> resolve_ports(const std::vector<std::string>& given) {
    std::vector<std::string> ports;
    for (const std::string& p : given) {
        if (p == "all") {
            const std::vector<std::string> found = supported_usb_ports();
            if (found.empty())
                throw romlink::FatalError("--port all: no supported USB-serial board is plugged in.");
            ports.insert(ports.end(), found.begin(), found.end());
        } else if (!p.empty()) {
            ports.push_back(p);
        }
    }
    // Also reached when only empty names were given. A single supported board is taken without
    // asking; with two or more the user must choose, since guessing could write to the wrong one.
    if (ports.empty()) {
        const std::vector<std::string> found = supported_usb_ports();
        if (found.size() == 1)
            return found;
        if (found.empty())
            throw UsageError("No port given and no supported USB-serial board found; name one with --port.");
        std::string list;
        for (const std::string& f : found)
            list += " " + f;
        throw UsageError("Several boards are plugged in (" + list.substr(1) +
                         "); choose one with --port, or use --port all.");
    }
    // The same board twice would be two links fighting over one port.
    std::vector<std::string> unique;
    // Keeps the first mention of each name in the order given: B, A, B becomes B, A. Repeats need
    // not be adjacent, and sorting would lose the user's order.
    for (const std::string& p : ports)
        if (std::find(unique.begin(), unique.end(), p) == unique.end())
            unique.push_back(p);
    return unique;
}

// A flasher stub of the user's own (an ELF file).
romlink::StubImagePtr stub_from_elf(const std::string& path) {
    try {
        return romlink::flasher::stub_from_elf(read_file(path));
    } catch (const romlink::FatalError& e) {
        // Rethrown as a usage error so that a bad stub file ends with status 2 and the message
        // names the path.
        throw UsageError("Stub image " + path + ": " + e.what());
    }
}

// Runs the whole command on one board. Anything derived from std::exception that is thrown from
// connect() onwards becomes a failed result, so one board's failure leaves the other threads
// running.
BoardResult run_board(const std::string& port, const DeviceCommand& command, const GlobalOptions& options,
                      Output& out, const romlink::StubImagePtr& stub) {
    BoardResult result;
    {
        Session session(port, options, out, stub);
        try {
            session.connect();
            if (command.wants_stub)
                session.use_stub();
            command.run(session);
            if (command.reset_after)
                session.finish();
            // Set only after finish(), so a board whose closing reset throws counts as failed. In
            // that case finish_after_failure() below runs as well.
            session.result().ok = true;
        } catch (const std::exception& e) {
            session.result().ok = false;
            session.result().error = e.what();
            if (command.reset_after)
                session.finish_after_failure();
        }
        // Copied out while the session still exists; the block then ends the session before the
        // error line is printed.
        result = session.result();
    }
    if (!result.ok)
        out.error(port, result.error);
    return result;
}

// The one error line of a failure before any board is touched; the exit
// status says whether the arguments were at fault.
int report_early_error() {
    try {
        // Rethrows the exception being handled, so this function may only be called from inside a
        // catch block; elsewhere the bare throw would terminate the program.
        throw;
    } catch (const UsageError& e) {
        std::cerr << "romlink: error: " << e.what() << std::endl;
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        std::cerr << "romlink: error: " << e.what() << std::endl;
        return EXIT_FAILED;
    }
}

int run(int argc, char** argv) {
    GlobalOptions g;
    CLI::App app{"romlink: talk to the ROM bootloader of ESP8266 and ESP32-family boards, and work on their "
                 "firmware images.\nEvery global option can also come from an environment variable "
                 "(ROMLINK_PORT, ROMLINK_BAUD, ...); the command line wins.",
                 "romlink"};
    app.set_version_flag("--version", std::string("romlink ") + ROMLINK_VERSION);
    app.require_subcommand(1, 1);
    // Options copy these defaults when they are added, so this has to stay ahead of the add_option
    // calls for the help to show their default values.
    app.option_defaults()->always_capture_default();
    app.add_option("-p,--port", g.ports,
                   "Serial port or socket://host:port; repeat it for several boards, or \"all\" for every "
                   "supported USB-serial board")
        ->envname("ROMLINK_PORT")
        ->delimiter(',');
    app.add_option("-b,--baud", g.baud, "Baud rate for the transfer after connecting")
        ->envname("ROMLINK_BAUD")
        ->check(CLI::Range(9600, 4000000));
    app.add_option("-c,--chip", g.chip, "Chip: auto, " + romlink::image::chip_format_keys())
        ->envname("ROMLINK_CHIP")
        ->check([](const std::string& c) {
            // For CLI11 an empty string means the value is accepted; any other text is the error
            // shown.
            return c == "auto" || romlink::image::find_chip_format(c)
                       ? std::string()
                       : "unknown chip; choose one of: auto, " + romlink::image::chip_format_keys();
        });
    app.add_option("--before", g.before, "Before connecting: default_reset, no_reset, no_reset_no_sync")
        ->envname("ROMLINK_BEFORE")
        ->check(CLI::IsMember({"default_reset", "no_reset", "no_reset_no_sync"}));
    app.add_option("--after", g.after, "Afterwards: hard_reset, soft_reset, no_reset, no_reset_stub")
        ->envname("ROMLINK_AFTER")
        ->check(CLI::IsMember({"hard_reset", "soft_reset", "no_reset", "no_reset_stub"}));
    app.add_flag("--no-stub", g.no_stub, "Talk to the ROM loader only; start no flasher stub")
        ->envname("ROMLINK_NO_STUB");
    app.add_option("--stub-image", g.stub_image, "Flasher stub to use instead of the built-in one (ELF file)")
        ->envname("ROMLINK_STUB_IMAGE");
    app.add_option("--connect-attempts", g.connect_attempts, "Connection attempts (0: keep trying)")
        ->envname("ROMLINK_CONNECT_ATTEMPTS");
    app.add_flag("--json", g.json, "One JSON record per event and a final summary, for scripts");
    app.add_flag("--trace", g.trace, "Show every packet on the link");

    DeviceCommand device;
    FileCommand file;
    add_info_commands(app, device);
    add_memory_commands(app, device);
    add_flash_commands(app, device);
    add_image_commands(app, g, file);

    try {
        // The version and help requests arrive as exceptions derived from ParseError, so their
        // handlers must stay ahead of the ParseError one, or --help would end as an error with
        // status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << std::endl;
        return 0;
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "romlink: error: " << e.what() << " (romlink --help lists the commands and options)"
                  << std::endl;
        return EXIT_USAGE;
    } catch (...) {
        return report_early_error();
    }

    const bool terminal = isatty(STDOUT_FILENO);
    const Output::Mode mode = g.json ? Output::Mode::Json : Output::Mode::Text;
    const romlink::ClockPtr clock = romlink::systemClock();
    const double start = clock->now();

    // Handled before the ports are resolved, so image files can be worked on with no board plugged
    // in.
    if (file) {
        Output out(mode, terminal, false);
        try {
            file(out);
        } catch (const UsageError& e) {
            out.error("", e.what());
            return EXIT_USAGE;
        } catch (const std::exception& e) {
            out.error("", e.what());
            // A failed file command still gets a summary, with a single record that has no port; a
            // usage error above returns without one.
            out.summary({{"", "", "", false, e.what()}}, clock->now() - start);
            return EXIT_FAILED;
        }
        out.summary({{"", "", "", true, ""}}, clock->now() - start);
        return 0;
    }

    std::vector<std::string> ports;
    romlink::StubImagePtr stub;
    try {
        // Ports and stub are settled before any session opens, so a wrong argument stops the run
        // with no board touched. The stub is read once for all boards and stays null when no file
        // was named.
        ports = resolve_ports(g.ports);
        if (!g.stub_image.empty())
            stub = stub_from_elf(g.stub_image);
    } catch (...) {
        return report_early_error();
    }

    Output out(mode, terminal, ports.size() > 1);
    // Sized before the threads start: each writes only its own element and the vector never
    // reallocates, so the results need no lock and keep the order of the ports.
    std::vector<BoardResult> results(ports.size());
    if (ports.size() == 1) {
        results[0] = run_board(ports[0], device, g, out, stub);
    } else {
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and must outlive the joins below.
        for (std::size_t i = 0; i < ports.size(); ++i)
            threads.emplace_back([&, i] { results[i] = run_board(ports[i], device, g, out, stub); });
        for (std::thread& t : threads)
            t.join();
    }
    out.summary(results, clock->now() - start);
    // One failed board is enough for status 1, even if the others succeeded.
    const bool ok = std::all_of(results.begin(), results.end(), [](const BoardResult& r) { return r.ok; });
    return ok ? 0 : EXIT_FAILED;
}

} // namespace
} // namespace romlinkcli

int main(int argc, char** argv) {
    // The serial back end is Qt's; it needs an application object, not an
    // event loop. Our own arguments stay ours.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    // Qt keeps references to the argument count and array, so both are locals of main declared
    // before the application object and outlive it.
    QCoreApplication qt(qt_argc, qt_argv);
    return romlinkcli::run(argc, argv);
}
