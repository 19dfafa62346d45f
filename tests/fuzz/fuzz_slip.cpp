// The bootloader link's reading side: bytes from a chip (or noise at a wrong
// baud rate) through the SLIP reader, strict and skipping noise as while
// syncing, and the response matcher that picks the
// answer to a request out of what arrives.
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "FuzzChunks.h"
#include "ScriptedPort.h"
#include "romlink/ESPLoader.h"
#include "romlink/errors.h"
#include "romlink/slip.h"

namespace {

using romlink::Bytes;

std::shared_ptr<romtest::ScriptedPort> portWith(const std::vector<std::string>& chunks,
                                                const romlink::ClockPtr& clock) {
    auto port = std::make_shared<romtest::ScriptedPort>(clock);
    for (const std::string& c : chunks)
        port->queue(c);
    return port;
}

// skipNoise: as while syncing, bytes outside frames and broken frames are skipped.
void readPackets(const std::vector<std::string>& chunks, bool skipNoise) {
    auto clock = std::make_shared<romlink::ManualClock>();
    auto port = portWith(chunks, clock);
    std::string console;
    romlink::Tracer trace(true, clock, [&console](const std::string& text) { console += text; });
    romlink::SlipReader reader(*port, trace);
    if (skipNoise)
        reader.skip_noise(clock);
    // Each packet takes at least one byte and each error at least one chunk,
    // so this bound is a guard only: the loop ends on the first time-out.
    const std::size_t bound = port->pendingIncoming() + chunks.size() + 2;
    for (std::size_t i = 0; i < bound; ++i) {
        Bytes packet;
        try {
            packet = reader.next_packet();
        } catch (const romlink::FatalError&) {
            if (port->pendingIncoming() == 0)
                break;
            continue;
        }
        if (packet.size() > romlink::SLIP_MAX_PACKET)
            __builtin_trap();
        // What was read must survive framing and reading again unchanged.
        romtest::ScriptedPort echo(clock);
        echo.queue(romlink::slip_frame(packet));
        romlink::Tracer quiet(false, clock, nullptr);
        romlink::SlipReader again(echo, quiet);
        if (again.next_packet() != packet)
            __builtin_trap();
    }
}

void matchResponses(uint8_t op, const std::vector<std::string>& chunks) {
    auto clock = std::make_shared<romlink::ManualClock>();
    auto port = portWith(chunks, clock);
    romlink::LinkContext context;
    context.clock = clock;
    context.console = [](const std::string&) {};
    context.stubs = [](const std::string&) -> romlink::StubImagePtr { return nullptr; };
    romlink::ESPLoader loader(port, romlink::ESPLoader::ESP_ROM_BAUD, false, context);
    for (int attempt = 0; attempt < 3 && port->pendingIncoming() > 0; ++attempt) {
        try {
            if (attempt == 0)
                loader.check_command("fuzz", op, Bytes(4, '\0'));
            else
                loader.command(attempt == 1 ? std::optional<uint8_t>(op) : std::nullopt);
        } catch (const romlink::FatalError&) {
        } catch (const romlink::UnsupportedCommandError&) {
        }
    }
    // What is left, as the answers to a sync among noise.
    try {
        loader.sync();
    } catch (const romlink::FatalError&) {
    } catch (const romlink::UnsupportedCommandError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const auto chunks = fuzzing::chunks(data + 1, size - 1);
    readPackets(chunks, false);
    readPackets(chunks, true);
    matchResponses(data[0], chunks);
    return 0;
}
