// Request/response protocol of the loaders: packets, checksum, status bytes,
// time-outs and the guards of loader-specific operations.
#include <algorithm>
#include <cmath>

#include "romlink/ESPLoader.h"

namespace romlink {
namespace {
constexpr uint8_t DIRECTION_REQUEST = 0x00;
constexpr uint8_t DIRECTION_RESPONSE = 0x01;
constexpr std::size_t HEADER_SIZE = 8;
// Short packets and ones that are not responses count towards this limit too, so a noisy line
// cannot keep a command looping forever.
constexpr int MAX_PACKETS_PER_COMMAND = 100;

void put_u16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get_u32(const Bytes& in, std::size_t at) {
    uint32_t v = 0;
    // Goes from the highest byte down: 78 56 34 12 gives 0x12345678. The unsigned cast keeps a
    // byte of 0x80 or more from sign-extending over the upper bits. The caller must make sure four
    // bytes exist at the offset.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

// Puts the port's read time-out back on every way out of a command.
class ReadTimeoutScope {
public:
    ReadTimeoutScope(SerialPort& port, double wanted) : port_(port), saved_(port.readTimeout()) {
        changed_ = wanted != saved_;
        if (changed_)
            port_.setReadTimeout(wanted);
    }
    ~ReadTimeoutScope() {
        if (changed_)
            port_.setReadTimeout(saved_);
    }
    // A copy would put the time-out back a second time, at the wrong moment.
    ReadTimeoutScope(const ReadTimeoutScope&) = delete;
    ReadTimeoutScope& operator=(const ReadTimeoutScope&) = delete;

private:
    SerialPort& port_;
    double saved_;
    bool changed_;
};
} // namespace

// XORs each byte into the seed, so a result can be passed back in to continue over further data:
// seed 0xEF with bytes 01 02 gives 0xEC. Empty data returns the seed.
uint8_t ESPLoader::checksum(const Bytes& data, uint8_t state) {
    for (char c : data)
        state ^= static_cast<uint8_t>(c);
    return state;
}

// Without an op nothing is sent and the next response of any op is returned, which is how sync()
// drains the extra answers. The result is empty only when wait_response is false; otherwise a
// response comes back or an exception leaves.
std::optional<Response> ESPLoader::command(std::optional<uint8_t> op, const Bytes& data, uint32_t chk,
                                           bool wait_response, double timeout) {
    ReadTimeoutScope scope(*_port, std::min(timeout, MAX_TIMEOUT));
    if (op) {
        // The length field has 16 bits; 65536 bytes would be announced as 0.
        if (data.size() > 0xFFFF)
            throw FatalError(strformat("Request data of %d bytes does not fit one packet.",
                                       static_cast<int>(data.size())));
        trace("command op=0x%02x data len=%d wait_response=%d timeout=%.3f data=%s", static_cast<int>(*op),
              static_cast<int>(data.size()), wait_response ? 1 : 0, timeout, HexFormatter(data));
        Bytes packet;
        packet.reserve(HEADER_SIZE + data.size());
        packet.push_back(static_cast<char>(DIRECTION_REQUEST));
        packet.push_back(static_cast<char>(*op));
        // Low byte first: the 36-byte sync pattern is announced as 24 00.
        put_u16(packet, static_cast<uint16_t>(data.size()));
        put_u32(packet, chk);
        packet += data;
        write(packet);
    }
    if (!wait_response)
        return std::nullopt;

    for (int i = 0; i < MAX_PACKETS_PER_COMMAND; ++i) {
        Bytes p = read();
        if (p.size() < HEADER_SIZE)
            continue;
        if (static_cast<uint8_t>(p[0]) != DIRECTION_RESPONSE)
            continue;
        auto op_ret = static_cast<uint8_t>(p[1]);
        Response r{get_u32(p, 4), p.substr(HEADER_SIZE)};
        if (!op || op_ret == *op)
            return r;
        // The op is set here, since a missing one has matched above. Other mismatched responses
        // are taken as leftovers of earlier commands and skipped.
        if (r.data.size() >= 2 && r.data[0] != 0 && static_cast<uint8_t>(r.data[1]) == ROM_INVALID_RECV_MSG) {
            flush_input();
            throw UnsupportedCommandError(*this, *op);
        }
    }
    throw FatalError("Response doesn't match request");
}

CheckedResult ESPLoader::check_command(const std::string& op_description, uint8_t op, const Bytes& data,
                                       uint32_t chk, double timeout) {
    // Safe to dereference, because waiting for a response never yields an empty result.
    Response r = *command(op, data, chk, true, timeout);
    auto status_len = static_cast<std::size_t>(STATUS_BYTES_LENGTH());
    if (r.data.size() < status_len)
        throw FatalError(strformat("Failed to %s. Only got %d byte status response.", op_description,
                                   static_cast<int>(r.data.size())));
    // The status sits at the end: of 6 bytes with a 2-byte status, 4 remain as data. Only its
    // first byte decides success.
    Bytes status = r.data.substr(r.data.size() - status_len);
    if (status[0] != 0)
        throw FatalError::WithResult("Failed to " + op_description, status);
    r.data.resize(r.data.size() - status_len);
    return CheckedResult{r.value, std::move(r.data)};
}

// A megabyte is 1e6 bytes here: 40 s per MB for 2,000,000 bytes gives 80 s. Small sizes get
// DEFAULT_TIMEOUT, and command() caps large results at MAX_TIMEOUT.
double ESPLoader::timeout_per_mb(double seconds_per_mb, uint64_t size_bytes) {
    double result = seconds_per_mb * static_cast<double>(size_bytes) / 1e6;
    return std::max(result, DEFAULT_TIMEOUT);
}

void ESPLoader::check_supported_function(const std::string& function,
                                         const std::function<bool(const ESPLoader&)>& supported) const {
    if (!supported(*this))
        throw NotImplementedInROMError(*this, function);
}

void ESPLoader::stub_function_only(const std::string& function) const {
    check_supported_function(function, [](const ESPLoader& l) { return l.IS_STUB(); });
}

// Either condition is enough, so a ROM loader of the ESP32 family passes without the stub.
void ESPLoader::stub_and_esp32_function_only(const std::string& function) const {
    check_supported_function(function, [](const ESPLoader& l) { return l.IS_STUB() || l.IS_ESP32_FAMILY(); });
}

} // namespace romlink
