#pragma once
// Runs a virtual board on a real byte link (a TCP socket on loopback or a
// pty) in real time, with a line-based control channel on stdin.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "VirtualChip.h"

namespace vchip {

struct LinkOptions {
    enum class Kind { Tcp, Pty } kind = Kind::Tcp;
    uint16_t tcpPort = 0; // 0: any free port
    std::string ptyPath;  // symlink to the pty's slave side
    // Pace each direction at the chip's current UART rate (false: bytes go
    // as fast as they come).
    bool throttle = false;
};

// One direction of a paced line: bytes are handed on no earlier than the
// moment their last bit has crossed a line at the given rate, in batches of
// at most one UART FIFO, so a reader never sees a byte before a real line
// would have carried it.
class PacedLine {
public:
    static constexpr std::size_t kFifoBytes = 128;

    // Queues bytes that start on the line at `now` or when it is next free;
    // baud 0 hands them on at once.
    void schedule(const char* data, std::size_t n, int baud, double now);
    // Takes the bytes whose line time is over by `now`.
    std::string takeDue(double now);
    // When the next batch (a FIFO's worth, or what is queued) is due; < 0 when empty.
    double nextDue() const;
    bool empty() const { return bytes_.empty(); }
    void clear();

private:
    std::string bytes_;
    std::deque<double> due_; // per queued byte: when its stop bit ends
    double lineFree_ = 0;
};

class BoardLink {
public:
    BoardLink(VirtualChip& chip, LinkOptions options);
    ~BoardLink();

    // Opens the link and prints its "listening ..." line. Throws on failure.
    void open();
    // Serves until "quit", end of stdin or a termination signal.
    void run();

private:
    bool handleControlLine(const std::string& line); // false: quit
    void acceptClient();
    void fromHost();
    void toHost();
    void dropClient();
    // The pty's master side closed and its path removed, as when the USB
    // adapter is pulled: the host's open port fails. openPty() makes a new pty
    // at the same path (a replugged adapter is a new device).
    void openPty();
    void unplug();
    // Watches what the chip sends: whether it is inside a SLIP frame (so
    // noise goes only between frames), and the segment answers of the debug
    // mode; true when the unplug fault fires now.
    bool watchChipOutput(const Bytes& sent);
    // A burst of noise on the line towards the host, while the noise fault lasts.
    void addNoise(double now);
    // The rate each direction is paced at now (0: not paced).
    int pacedBaud() const;
    // How long run() may sleep before a paced byte is due (seconds).
    double sleepBound() const;

    VirtualChip& chip_;
    LinkOptions options_;
    std::shared_ptr<romlink::SerialPort> port_;
    int listenFd_ = -1;
    int linkFd_ = -1; // the connected client, or the pty's master side
    int ptySlaveFd_ = -1;
    std::string controlBuffer_;
    PacedLine toChip_, fromChip_;
    std::string pendingOut_; // due bytes the host has not taken yet

    // Noise fault: bytes of another baud rate (never 0xC0, so never a frame
    // start) between the chip's frames, until the chip's sync count passes
    // noiseUntilSync_ (< 0: until cleared).
    bool noise_ = false;
    long noiseUntilSync_ = -1;
    double nextNoise_ = 0;
    unsigned noiseState_ = 0x2545F491u;
    bool chipInFrame_ = false;
    // Unplug fault: the pty goes away instead of the n-th segment answer from now.
    int unplugAtSegment_ = 0;
    std::string chipTail_; // the last bytes the chip sent, to find an answer split across reads
};

} // namespace vchip
