#pragma once
// The decoder firmware's serial debug mode: the line-based file transfer a
// host uses to put files into the decoder's file system over USB.
//
//   host: "xdebug"                   decoder: "Debugmodus aktiviert"
//   host: "_"                        decoder: "TRANSFER ACTIVE"
//   host: "PUT <len> <name>\r\n"     (Latin-1; len = Base64 characters)
//   host: up to 500 Base64 chars     decoder: "SEGMENT OK <received>" or "SEGMENT FAIL <received>"
//   ...                              decoder: "TRANSFER END" once all arrived (and the file is stored)
//   host: "x"                        decoder: "Debugmodus beendet"
//
// It is strict: a malformed header, characters outside the Base64 alphabet
// or a body that does not decode are refused, so host faults show.
#include <functional>
#include <map>
#include <string>

#include "romlink/SerialPort.h"

namespace vchip {

using romlink::Bytes;

constexpr std::size_t kSegmentChars = 500;

// Switches for a decoder that misbehaves in its debug mode.
struct DebugFaults {
    bool ignoreDebugRequest = false;    // "xdebug" gets no confirmation
    bool ignoreTransferRequest = false; // "_" gets no confirmation
    int rejectSegment = -1;             // this segment (0 = first) is answered SEGMENT FAIL ...
    int rejectTimes = 0;                // ... this many times (-1: always)
    int silentAfterSegments = -1;       // after this many acknowledged segments nothing more is said
    bool chatter = false;               // a log line before every segment answer, as a busy decoder writes
};

class DebugMode {
public:
    using Print = std::function<void(const std::string& line)>; // one line, without line end

    explicit DebugMode(Print print) : print_(std::move(print)) {}

    void receive(const Bytes& bytes);
    // Back to normal operation (a reboot); stored files stay (they are in flash).
    void reset();

    void setFaults(const DebugFaults& faults) { faults_ = faults; }
    const DebugFaults& faults() const { return faults_; }

    enum class State { Normal, Debug, Header, Body };
    State state() const { return state_; }
    // Files stored so far, by name (the name's Latin-1 bytes as UTF-8).
    const std::map<std::string, Bytes>& files() const { return files_; }
    // Lines the host typed in normal operation (the firmware's console).
    const std::vector<std::string>& consoleInput() const { return console_; }

private:
    void say(const std::string& line, bool withChatter = false);
    void normal(char c);
    void header(char c);
    void body(char c);
    void segmentComplete();

    Print print_;
    DebugFaults faults_;
    State state_ = State::Normal;
    Bytes pending_;          // normal: the current console line; header: the header so far
    std::size_t length_ = 0; // Base64 characters announced
    std::string name_;
    Bytes base64_;  // accepted so far
    Bytes segment_; // the segment being received
    int segmentIndex_ = 0;
    int rejected_ = 0; // how often the current faulty segment was refused
    int acknowledged_ = 0;
    bool silent_ = false;
    std::map<std::string, Bytes> files_;
    std::vector<std::string> console_;
};

// Strict standard Base64 (RFC 4648, "=" padding, no line breaks); false when malformed.
bool decodeBase64(const Bytes& text, Bytes& out);

} // namespace vchip
