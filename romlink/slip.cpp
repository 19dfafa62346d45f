#include "romlink/slip.h"

#include "romlink/errors.h"

namespace romlink {

namespace {
bool is_special(char c) {
    auto b = static_cast<unsigned char>(c);
    return b == SLIP_END || b == SLIP_ESC;
}
} // namespace

Bytes slip_frame(const Bytes& packet) {
    Bytes out;
    out.reserve(packet.size() + packet.size() / 64 + 2);
    out.push_back(static_cast<char>(SLIP_END));
    const char* at = packet.data();
    const char* end = at + packet.size();
    while (at != end) {
        // Copy the run of plain bytes at once, then escape one special byte.
        const char* stop = at;
        while (stop != end && !is_special(*stop))
            ++stop;
        out.append(at, stop);
        if (stop == end)
            break;
        out.push_back(static_cast<char>(SLIP_ESC));
        out.push_back(
            static_cast<char>(static_cast<unsigned char>(*stop) == SLIP_END ? SLIP_ESC_END : SLIP_ESC_ESC));
        at = stop + 1;
    }
    out.push_back(static_cast<char>(SLIP_END));
    return out;
}

void SlipReader::reset() {
    in_packet_ = false;
    in_escape_ = false;
    partial_.clear();
    pending_.clear();
    pending_pos_ = 0;
}

void SlipReader::invalid_data(const Bytes& chunk, const std::string& message) {
    trace_("Read invalid data: %s", HexFormatter(chunk));
    // The rest of the burst is unusable too; read it away even when nobody
    // looks at the trace, so the next packet starts on clean input.
    Bytes remaining = port_.read(port_.inWaiting());
    trace_("Remaining data in serial buffer: %s", HexFormatter(remaining));
    reset();
    throw InvalidDataError(message);
}

void SlipReader::check_length() {
    if (partial_.size() > SLIP_MAX_PACKET) {
        Bytes chunk = pending_;
        invalid_data(chunk,
                     strformat("Invalid packet (longer than %d bytes)", static_cast<int>(SLIP_MAX_PACKET)));
    }
}

Bytes SlipReader::next_packet() {
    const double timeout = port_.readTimeout();
    const double deadline = noise_clock_ && timeout >= 0 ? noise_clock_->now() + timeout : -1;
    std::size_t noise = 0; // bytes skipped since the last trace of them
    const auto skip = [&noise](std::size_t n) { noise += n; };
    for (;;) {
        if (pending_pos_ >= pending_.size()) {
            if (noise > 0) {
                trace_("Skipped %d bytes of noise", static_cast<int>(noise));
                noise = 0;
            }
            // Noise that keeps coming (inside a frame a stray END opened, too)
            // ends the wait like silence would.
            if (deadline >= 0 && noise_clock_->now() > deadline) {
                const char* where = in_packet_ ? "content" : "header";
                trace_("Timed out waiting for packet %s", where);
                reset();
                throw FatalError(strformat("Timed out waiting for packet %s", where));
            }
            std::size_t waiting = port_.inWaiting();
            Bytes chunk = port_.read(waiting > 0 ? waiting : 1);
            if (chunk.empty()) {
                const char* where = in_packet_ ? "content" : "header";
                trace_("Timed out waiting for packet %s", where);
                reset();
                throw FatalError(strformat("Timed out waiting for packet %s", where));
            }
            trace_("Read %d bytes: %s", static_cast<int>(chunk.size()), HexFormatter(chunk));
            pending_ = std::move(chunk);
            pending_pos_ = 0;
        }
        while (pending_pos_ < pending_.size()) {
            auto b = static_cast<unsigned char>(pending_[pending_pos_++]);
            if (!in_packet_) {
                if (b != SLIP_END && noise_clock_) {
                    // The whole run up to the next frame end is noise.
                    std::size_t stop = pending_pos_;
                    while (stop < pending_.size() && static_cast<unsigned char>(pending_[stop]) != SLIP_END)
                        ++stop;
                    skip(stop - pending_pos_ + 1);
                    pending_pos_ = stop;
                    continue;
                }
                if (b != SLIP_END) {
                    Bytes chunk = pending_;
                    invalid_data(chunk, "Invalid head of packet (0x" + hexify(Bytes(1, char(b))) + ")");
                }
                in_packet_ = true;
                partial_.clear();
            } else if (in_escape_) {
                in_escape_ = false;
                if (b == SLIP_ESC_END) {
                    partial_.push_back(static_cast<char>(SLIP_END));
                    check_length();
                } else if (b == SLIP_ESC_ESC) {
                    partial_.push_back(static_cast<char>(SLIP_ESC));
                    check_length();
                } else if (noise_clock_) {
                    // Noise inside what looked like a frame: drop it, look for the next head.
                    in_packet_ = false;
                    skip(partial_.size() + 2);
                    partial_.clear();
                } else {
                    Bytes chunk = pending_;
                    invalid_data(chunk, "Invalid SLIP escape (0xdb, 0x" + hexify(Bytes(1, char(b))) + ")");
                }
            } else if (b == SLIP_ESC) {
                in_escape_ = true;
            } else if (b == SLIP_END && partial_.empty() && noise_clock_) {
                // Two ENDs in a row: the second starts the frame (a stray END
                // in the noise must not shift every frame after it).
                continue;
            } else if (b == SLIP_END) {
                trace_("Received full packet: %s", HexFormatter(partial_));
                in_packet_ = false;
                return std::move(partial_);
            } else {
                // Take the whole run of plain bytes up to the next END or ESC.
                const char* begin = pending_.data() + pending_pos_ - 1;
                const char* end = pending_.data() + pending_.size();
                const char* stop = begin + 1;
                while (stop != end && !is_special(*stop))
                    ++stop;
                partial_.append(begin, stop);
                pending_pos_ = static_cast<std::size_t>(stop - pending_.data());
                check_length();
            }
        }
    }
}

} // namespace romlink
