#pragma once
// Runs a virtual board on a real byte link (a TCP socket on loopback or a
// pty) in real time, with a line-based control channel on stdin.
#include <cstdint>
#include <memory>
#include <string>

#include "VirtualChip.h"

namespace vchip {

struct LinkOptions {
    enum class Kind { Tcp, Pty } kind = Kind::Tcp;
    uint16_t tcpPort = 0;      // 0: any free port
    std::string ptyPath;       // symlink to the pty's slave side
    int throttleBaud = 0;      // 0: bytes go as fast as they come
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
    bool handleControlLine(const std::string& line);  // false: quit
    void acceptClient();
    void fromHost();
    void toHost();
    void dropClient();
    std::size_t budget(double& credit, double& last) const;

    VirtualChip& chip_;
    LinkOptions options_;
    std::shared_ptr<romlink::SerialPort> port_;
    int listenFd_ = -1;
    int linkFd_ = -1;   // the connected client, or the pty's master side
    int ptySlaveFd_ = -1;
    std::string controlBuffer_;
    double inCredit_ = 0, inLast_ = 0;
    double outCredit_ = 0, outLast_ = 0;
    std::string pendingOut_;
};

}  // namespace vchip
