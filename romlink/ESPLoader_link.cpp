// Serial link of a loader: construction on a port, SLIP packets, modem lines,
// trace and console.
#include <cstdio>

#include "romlink/ESPLoader.h"
#include "romlink/ports.h"

namespace romlink {

ConsoleFn stdoutConsole() {
    return [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
}

namespace {
// Empty members of a caller's context fall back to the defaults.
LinkContext completed(LinkContext ctx) {
    if (!ctx.clock)
        ctx.clock = systemClock();
    if (!ctx.stubs)
        ctx.stubs = builtinStubs();
    if (!ctx.console)
        ctx.console = [](const std::string&) {};
    return ctx;
}
} // namespace

ESPLoader::ESPLoader(const std::string& port, int baud, bool trace_enabled, LinkContext ctx)
    : ESPLoader(openPort(port), baud, trace_enabled, std::move(ctx)) {}

ESPLoader::ESPLoader(SerialPortPtr port, int baud, bool trace_enabled, LinkContext ctx)
    : _port(std::move(port)), ctx_(completed(std::move(ctx))),
      _tracer(trace_enabled, ctx_.clock, ctx_.console) {
    if (!_port)
        throw FatalError("No serial port given.");
    _slip_reader = std::make_unique<SlipReader>(*_port, _tracer);
    init_port(baud);
}

ESPLoader::ESPLoader(const ESPLoader& rom_loader, TakeOver)
    : secure_download_mode(rom_loader.secure_download_mode), _port(rom_loader._port), ctx_(rom_loader.ctx_),
      _tracer(rom_loader.trace_enabled(), ctx_.clock, ctx_.console) {
    // Still the same chip and flash.
    _flash_size = rom_loader._flash_size;
    _flash_size_asked = rom_loader._flash_size_asked;
    _slip_reader = std::make_unique<SlipReader>(*_port, _tracer);
    flush_input();
}

ESPLoader::~ESPLoader() = default;

void ESPLoader::init_port(int baud) {
    _set_port_baudrate(baud);
    try {
        _port->setWriteTimeout(DEFAULT_SERIAL_WRITE_TIMEOUT);
    } catch (const WriteTimeoutUnsupported&) {
        // This port type writes without a bound; nothing to set.
    }
    // A handed-in port without a read bound would let a silent chip stall
    // every read outside a command for ever.
    if (_port->readTimeout() < 0)
        _port->setReadTimeout(BASE_READ_TIMEOUT);
}

void ESPLoader::_set_port_baudrate(int baud) {
    try {
        _port->setBaudRate(baud);
    } catch (const SerialPortError&) {
        throw FatalError(
            strformat("Failed to set baud rate %d. The driver may not support this rate.", baud));
    }
}

void ESPLoader::write(const Bytes& packet) {
    Bytes frame = slip_frame(packet);
    trace("Write %d bytes: %s", static_cast<int>(frame.size()), HexFormatter(frame));
    _port->write(frame);
}

Bytes ESPLoader::read() {
    return _slip_reader->next_packet();
}

void ESPLoader::flush_input() {
    _port->resetInputBuffer();
    _slip_reader = std::make_unique<SlipReader>(*_port, _tracer);
}

void ESPLoader::_setDTR(bool state) {
    _port->setDTR(state);
}

void ESPLoader::_setRTS(bool state) {
    _port->setRTS(state);
    // Some USB-serial drivers apply an RTS change only together with the next
    // line update, so DTR is written again, unchanged.
    _port->setDTR(_port->dtr());
}

void ESPLoader::console(const std::string& text) const {
    ctx_.console(text);
}

void ESPLoader::sleep(double seconds) const {
    ctx_.clock->sleep(seconds);
}

} // namespace romlink
