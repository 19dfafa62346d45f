/*
 * Plays the decoder's side of the serial file transfer as a state machine fed one character at a
 * time. Its state lives in members between calls, so a host may split its input at any point. A
 * good header fixes the length and name and clears the counters; the body then collects segments,
 * and the last one triggers decoding and storage. Protocol answers go through say(), which can be
 * muted, while the console echo prints directly.
 */
#include "DebugMode.h"

#include <cstring>

namespace vchip {

namespace {

const std::string kDebugRequest = "xdebug";
// A console line longer than this is cut (the firmware's line buffer).
constexpr std::size_t kConsoleLine = 256;
constexpr std::size_t kHeaderMax = 300;

// Gives the six-bit value of a character, or -1 outside the alphabet. '=' also yields -1, so
// callers must test for padding themselves.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Each byte from 0x80 up becomes two: 0xE4 turns into 0xC3 0xA4. The loop variable is unsigned so
// that such bytes don't compare as negative.
std::string latin1ToUtf8(const std::string& latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

// Empty text succeeds with empty output. On failure out may hold the groups decoded before the
// error, so callers must not use it then.
bool decodeBase64(const Bytes& text, Bytes& out) {
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the final group; elsewhere '=' falls
            // through to base64Value and is refused.
            if (c == '=' && last && k >= 2) {
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0)
                return false; // data after padding
            v[k] = base64Value(c);
            if (v[k] < 0)
                return false;
        }
        // "TWE=" gives 19, 22, 4, 0 and thus 0x4D6100; with one pad only the bytes 0x4D and 0x61
        // ("Ma") are kept.
        const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((triple >> 16) & 0xFF);
        if (pad < 2)
            out += static_cast<char>((triple >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(triple & 0xFF);
    }
    return true;
}

// Length, name and counters may stay stale, because header() sets them again before the Body state
// uses them.
void DebugMode::reset() {
    state_ = State::Normal;
    pending_.clear();
    base64_.clear();
    segment_.clear();
    silent_ = false;
}

void DebugMode::say(const std::string& line, bool withChatter) {
    if (silent_)
        return;
    if (withChatter && faults_.chatter)
        print_("[wifi] rssi -61 dBm");
    print_(line);
}

void DebugMode::receive(const Bytes& bytes) {
    for (char c : bytes) {
        switch (state_) {
        case State::Normal:
            normal(c);
            break;
        case State::Debug:
            if (c == '_') {
                if (!faults_.ignoreTransferRequest) {
                    say("TRANSFER ACTIVE");
                    state_ = State::Header;
                    pending_.clear();
                }
            } else if (c == 'x') {
                say("Debugmodus beendet");
                state_ = State::Normal;
                pending_.clear();
            }
            // anything else (line ends a terminal sends) is ignored here
            break;
        case State::Header:
            header(c);
            break;
        case State::Body:
            body(c);
            break;
        }
    }
}

void DebugMode::normal(char c) {
    if (c == '\n' || c == '\r') {
        if (!pending_.empty()) {
            console_.push_back(pending_);
            print_("> " + pending_); // the console acknowledges what it read
        }
        pending_.clear();
        return;
    }
    // Once the line is full, further characters are dropped, so a request typed after that point
    // is not recognised until a line end clears the buffer.
    if (pending_.size() < kConsoleLine)
        pending_ += c;
    // Matches the end of the line so far without waiting for a line end. "abcxdebug" therefore
    // enters debug mode too, and the leading "abc" never reaches the console list.
    if (pending_.size() >= kDebugRequest.size() &&
        pending_.compare(pending_.size() - kDebugRequest.size(), kDebugRequest.size(), kDebugRequest) == 0) {
        pending_.clear();
        if (faults_.ignoreDebugRequest)
            return;
        say("Debugmodus aktiviert");
        state_ = State::Debug;
    }
}

void DebugMode::header(char c) {
    pending_ += c;
    if (pending_.size() > kHeaderMax) {
        say("HEADER FAIL");
        state_ = State::Debug;
        return;
    }
    if (c != '\n')
        return;
    // "PUT <len> <name>\r\n", exactly.
    std::string line = pending_;
    pending_.clear();
    bool ok = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0 && line.rfind("PUT ", 0) == 0;
    std::size_t length = 0;
    std::string name;
    if (ok) {
        line.resize(line.size() - 2);
        // Only the first blank after the length separates, so "PUT 8 a b.txt" gives length 8 and
        // the name "a b.txt".
        const std::size_t blank = line.find(' ', 4);
        const std::string digits = line.substr(4, blank == std::string::npos ? std::string::npos : blank - 4);
        // At most nine digits keeps the value below 1000000000, so std::stoul cannot throw for
        // range.
        ok = blank != std::string::npos && !digits.empty() && digits.size() < 10 &&
             digits.find_first_not_of("0123456789") == std::string::npos;
        if (ok) {
            length = std::stoul(digits);
            name = line.substr(blank + 1);
            ok = !name.empty() && length % 4 == 0;
        }
    }
    if (!ok) {
        say("HEADER FAIL");
        state_ = State::Debug;
        return;
    }
    length_ = length;
    name_ = latin1ToUtf8(name);
    base64_.clear();
    segment_.clear();
    segmentIndex_ = 0;
    rejected_ = 0;
    acknowledged_ = 0;
    silent_ = faults_.silentAfterSegments == 0;
    // An empty file must finish here: body() would expect 0 characters but already hold one, so
    // its segment would never complete.
    if (length_ == 0) {
        files_[name_] = Bytes();
        say("TRANSFER END");
        state_ = State::Debug;
        return;
    }
    state_ = State::Body;
}

void DebugMode::body(char c) {
    segment_ += c;
    // A length of 1200 arrives as segments of 500, 500 and 200. In this state base64_ is always
    // shorter than length_, so the subtraction cannot wrap.
    const std::size_t expected = std::min(kSegmentChars, length_ - base64_.size());
    if (segment_.size() == expected)
        segmentComplete();
}

void DebugMode::segmentComplete() {
    bool valid = true;
    for (char c : segment_)
        valid = valid && (base64Value(c) >= 0 || c == '=');
    const bool faulty = segmentIndex_ == faults_.rejectSegment &&
                        (faults_.rejectTimes < 0 || rejected_ < faults_.rejectTimes);
    // The whole segment is discarded and the reported count stays put, telling the host where to
    // resend from. Refusals for bad characters alone don't use up rejectTimes.
    if (!valid || faulty) {
        if (faulty)
            ++rejected_;
        segment_.clear();
        say("SEGMENT FAIL " + std::to_string(base64_.size()), true);
        return;
    }
    base64_ += segment_;
    segment_.clear();
    ++segmentIndex_;
    rejected_ = 0;
    say("SEGMENT OK " + std::to_string(base64_.size()), true);
    ++acknowledged_;
    // Set after the answer is printed, so this acknowledgement still goes out. Later answers are
    // muted, but a completed file is still stored.
    if (faults_.silentAfterSegments >= 0 && acknowledged_ >= faults_.silentAfterSegments)
        silent_ = true;
    if (base64_.size() < length_)
        return;
    Bytes content;
    // Misplaced '=' passes the segment check and is caught only here. On failure an earlier file
    // of the same name stays as it was.
    if (!decodeBase64(base64_, content)) {
        say("TRANSFER FAIL");
    } else {
        files_[name_] = content;
        say("TRANSFER END");
    }
    state_ = State::Debug;
}

} // namespace vchip
