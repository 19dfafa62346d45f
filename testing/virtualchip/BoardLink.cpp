/*
 * Connects a simulated chip to a real TCP socket or pty and takes test commands on stdin. One
 * thread does everything: run() polls stdin and the link, passes complete command lines to
 * handleControlLine(), and ends each pass with toHost(). Host bytes go from fromHost() into
 * toChip_, and toHost() writes them to the chip's port once due; chip output goes back through
 * fromChip_ and pendingOut_ to the link. linkFd_ is the shared state that says whether a host side
 * exists, and a negative value makes toHost() discard output. open() must come before run(),
 * because it creates the descriptors that run() polls.
 */
#include "BoardLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "romlink/Clock.h"

namespace vchip {

namespace {
// A signal handler may safely do little more than set a flag of this type, so the handler only
// records the request and run() tests it between passes.
volatile sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

// Call this straight after the failed system call, because errno is read here and a later call
// could overwrite it.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Base 0 lets the prefix choose the radix: "0x1000" gives 4096, "16" gives 16 and "010" gives 8.
// Comparing the used length with the text's rejects trailing characters, so "12k" fails after two
// of three characters. Empty text makes stoul throw by itself.
uint32_t parseNumber(const std::string& text) {
    std::size_t used = 0;
    const unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > 0xFFFFFFFFul)
        throw std::invalid_argument("not a number: " + text);
    return static_cast<uint32_t>(v);
}

// On disk before the controller hears "ok".
void writeFile(const std::string& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the stream's buffer, so an error that shows up only at the
    // last write, such as a full disk, is still reported.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file);
}

void say(const std::string& line) {
    std::cout << line << std::endl; // endl flushes: the controller waits for it
}
} // namespace

BoardLink::BoardLink(VirtualChip& chip, LinkOptions options)
    : chip_(chip), options_(std::move(options)), port_(chip.hostPort()) {
    // toHost() reads only what inWaiting() reports, and the single loop must not be held up
    // waiting for chip output.
    port_->setReadTimeout(0);
}

BoardLink::~BoardLink() {
    dropClient();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (ptySlaveFd_ >= 0)
        ::close(ptySlaveFd_);
    // Removes the symlink so that no dangling path is left behind. An empty path means that no
    // link was named.
    if (options_.kind == LinkOptions::Kind::Pty && !options_.ptyPath.empty())
        ::unlink(options_.ptyPath.c_str());
}

// Must run before run(). The "listening" line is printed only once the socket is bound and
// listening, or the pty's symlink exists, so a controller that has read it can connect at once.
void BoardLink::open() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a socket whose peer has gone would otherwise kill the process. With the signal
    // ignored, write() fails with EPIPE and toHost() drops the client.
    signal(SIGPIPE, SIG_IGN);

    if (options_.kind == LinkOptions::Kind::Tcp) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0)
            throw systemError("socket");
        int yes = 1;
        // Lets a fixed port be bound again while connections of an earlier run are still in
        // TIME_WAIT.
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only, always
        addr.sin_port = htons(options_.tcpPort);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
            throw systemError("bind");
        if (::listen(listenFd_, 1) < 0)
            throw systemError("listen");
        // With tcpPort 0 the kernel picks the port at bind, so the number to announce has to be
        // read back from the socket.
        socklen_t len = sizeof addr;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        say("listening socket://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
        return;
    }
    openPty();
    say("listening " + options_.ptyPath);
}

// Keeps both ends of the pty open. While ptySlaveFd_ is held, a host that closes the port causes
// no hangup on the master, so another host can open the same path later.
void BoardLink::openPty() {
    int master = -1;
    char slaveName[256] = {};
    if (::openpty(&master, &ptySlaveFd_, slaveName, nullptr, nullptr) < 0)
        throw systemError("openpty");
    termios tio{};
    tcgetattr(ptySlaveFd_, &tio);
    // Raw mode stops the terminal layer from echoing, translating line ends or acting on control
    // characters, all of which would corrupt binary frames.
    cfmakeraw(&tio);
    tcsetattr(ptySlaveFd_, TCSANOW, &tio);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(ptySlaveFd_, F_SETFD, FD_CLOEXEC);
    linkFd_ = master;
    ::unlink(options_.ptyPath.c_str());
    // The link is made last, so a host that finds the path gets a pty already in raw mode.
    // symlink() fails if the path exists, which is why the old one is removed just before.
    if (::symlink(slaveName, options_.ptyPath.c_str()) < 0)
        throw systemError("symlink " + options_.ptyPath);
}

// Both ends are closed, because the slave held here would otherwise keep the device alive. The
// queues are emptied so that a pty made later at this path carries nothing from the old
// connection, and the frame state is cleared because the rest of a cut frame never arrives. A
// linkFd_ of -1 is also what allows the "plug" command.
void BoardLink::unplug() {
    ::unlink(options_.ptyPath.c_str());
    if (linkFd_ >= 0)
        ::close(linkFd_);
    if (ptySlaveFd_ >= 0)
        ::close(ptySlaveFd_);
    linkFd_ = ptySlaveFd_ = -1;
    pendingOut_.clear();
    toChip_.clear();
    fromChip_.clear();
    chipInFrame_ = false;
}

bool BoardLink::watchChipOutput(const Bytes& sent) {
    // SLIP puts 0xC0 at both ends of a frame and escapes it inside, so each one flips the state:
    // the first opens a frame, the second closes it. This is tracked even when no unplug fault is
    // set, since addNoise() depends on it.
    for (char c : sent)
        if (static_cast<unsigned char>(c) == 0xC0)
            chipInFrame_ = !chipInFrame_;
    if (unplugAtSegment_ <= 0)
        return false;
    static const std::string answer = "SEGMENT OK ";
    std::string seen = chipTail_ + std::string(sent.data(), sent.size());
    for (std::size_t at = 0; (at = seen.find(answer, at)) != std::string::npos; at += answer.size())
        if (--unplugAtSegment_ == 0) {
            chipTail_.clear();
            return true;
        }
    chipTail_ = seen.substr(seen.size() > answer.size() ? seen.size() - answer.size() : 0);
    return false;
}

void BoardLink::addNoise(double now) {
    if (!noise_)
        return;
    // noiseUntilSync_ holds the sync count from when the fault was set. Set at a count of 3, the
    // noise lasts while the count is 3 and ends once it reads 4.
    if (noiseUntilSync_ >= 0 && static_cast<long>(chip_.syncCount()) > noiseUntilSync_) {
        noise_ = false;
        return;
    }
    // Skipping a turn leaves nextNoise_ as it is, so a burst held back by an open frame comes at
    // the first call after the frame ends.
    if (now < nextNoise_ || chipInFrame_ || linkFd_ < 0)
        return;
    // At most one burst of 16 bytes every 5 ms.
    nextNoise_ = now + 0.005;
    std::string burst(16, '\0');
    for (char& c : burst) {
        // Draws again whenever the low byte would be a frame delimiter. The loop ends because the
        // generator starts from a nonzero state, never reaches zero and keeps changing.
        do {
            noiseState_ ^= noiseState_ << 13; // xorshift: the same noise every run
            noiseState_ ^= noiseState_ >> 17;
            noiseState_ ^= noiseState_ << 5;
        } while ((noiseState_ & 0xFF) == 0xC0);
        c = static_cast<char>(noiseState_ & 0xFF);
    }
    // Noise shares the line with the chip's output, so it queues behind bytes already scheduled
    // and takes up line time itself.
    fromChip_.schedule(burst.data(), burst.size(), pacedBaud(), now);
}

// Each byte gets its own due time. At 115200 baud a byte takes 10 / 115200 s, about 86.8 us, so
// three bytes starting on a free line at time 0 are due at about 86.8, 173.6 and 260.4 us. With
// baud 0 the byte time is 0 and all are due at the start time.
void PacedLine::schedule(const char* data, std::size_t n, int baud, double now) {
    if (n == 0)
        return;
    const double byteTime = baud > 0 ? 10.0 / baud : 0; // start bit, 8 data bits, stop bit
    // Starting no earlier than lineFree_ keeps due_ in ascending order, which lets takeDue() stop
    // at the first byte that is not yet due.
    const double start = std::max(now, lineFree_);
    bytes_.append(data, n);
    for (std::size_t i = 1; i <= n; ++i)
        due_.push_back(start + static_cast<double>(i) * byteTime);
    lineFree_ = start + static_cast<double>(n) * byteTime;
}

// bytes_ and due_ run in parallel, one time per byte, so both must lose the same number of entries
// at the front.
std::string PacedLine::takeDue(double now) {
    std::size_t n = 0;
    while (n < due_.size() && due_[n] <= now)
        ++n;
    std::string out = bytes_.substr(0, n);
    bytes_.erase(0, n);
    due_.erase(due_.begin(), due_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

double PacedLine::nextDue() const {
    if (due_.empty())
        return -1;
    // Waits for the last byte of the batch rather than the first, so the loop is not woken for
    // every byte. With 300 bytes queued this is the time of byte 128; with 5 queued, that of byte
    // 5.
    return due_[std::min(kFifoBytes, due_.size()) - 1];
}

void PacedLine::clear() {
    bytes_.clear();
    due_.clear();
}

// Read anew for each schedule() call, so a rate change by the chip affects bytes queued
// afterwards, while those already queued keep their times.
int BoardLink::pacedBaud() const {
    return options_.throttle ? chip_.uartBaud() : 0;
}

double BoardLink::sleepBound() const {
    // The chip may answer at any time (after an erase, say): look at least
    // every 2 ms; sooner when a paced batch falls due.
    double bound = 0.002;
    const double now = romlink::systemClock()->now();
    // A batch that is overdue gives a bound of 0, so the poll returns at once. An empty line
    // reports a negative time and is ignored.
    for (const PacedLine* line : {&toChip_, &fromChip_})
        if (const double due = line->nextDue(); due >= 0)
            bound = std::min(bound, std::max(0.0, due - now));
    return bound;
}

void BoardLink::acceptClient() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (linkFd_ >= 0) {
        ::close(fd); // one host at a time, as on a serial line
        return;
    }
    linkFd_ = fd;
}

// Does nothing for a pty, whose master stays open across hosts; only unplug() takes it away. For
// TCP, whatever was queued for the old client goes too, so that the next client does not receive
// it.
void BoardLink::dropClient() {
    if (options_.kind == LinkOptions::Kind::Tcp && linkFd_ >= 0) {
        ::close(linkFd_);
        linkFd_ = -1;
        pendingOut_.clear();
        toChip_.clear();
        fromChip_.clear();
    }
}

// Queues what the host sent without touching the chip; toHost() passes it on when its line time is
// over.
void BoardLink::fromHost() {
    char buffer[65536];
    const ssize_t n = ::read(linkFd_, buffer, sizeof buffer);
    if (n <= 0) {
        // A read of 0 bytes means that the peer closed the connection. EAGAIN, EINTR and EIO leave
        // the link as it is, to be tried again on a later pass.
        if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EIO))
            dropClient();
        return;
    }
    toChip_.schedule(buffer, static_cast<std::size_t>(n), pacedBaud(), romlink::systemClock()->now());
}

void BoardLink::toHost() {
    // A socket or pty carries no baud rate: the host always talks at the chip's.
    port_->setBaudRate(chip_.uartBaud());
    // One time stamp serves the whole pass. Unpaced bytes scheduled at `now` on a free line are
    // due at that same `now`, so takeDue() below hands them on in this pass.
    const double now = romlink::systemClock()->now();
    const std::string arrived = toChip_.takeDue(now);
    if (!arrived.empty())
        port_->write(Bytes(arrived.data(), arrived.size()));
    // Read after the write above, so an answer the chip gives at once is picked up in the same
    // pass.
    if (const std::size_t waiting = port_->inWaiting()) {
        const Bytes sent = port_->read(waiting);
        if (watchChipOutput(sent)) {
            unplug(); // this answer and everything after it never reach the host
            return;
        }
        fromChip_.schedule(sent.data(), sent.size(), pacedBaud(), now);
    }
    // Comes after watchChipOutput(), so the frame state already covers the output just read and
    // noise cannot land inside a frame that has begun.
    addNoise(now);
    pendingOut_ += fromChip_.takeDue(now);
    if (linkFd_ < 0) {
        pendingOut_.clear(); // nobody listening: the bytes are gone
        fromChip_.clear();
        return;
    }
    if (pendingOut_.empty())
        return;
    // The link may take only part of the data. The rest stays in pendingOut_, and run() then also
    // polls for POLLOUT so that it wakes when there is room.
    const ssize_t n = ::write(linkFd_, pendingOut_.data(), pendingOut_.size());
    if (n > 0)
        pendingOut_.erase(0, static_cast<std::size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
        dropClient();
}

// Answers every line that holds a command with one "ok" or "error" line, and a blank line with
// nothing. Errors, including those thrown by parseNumber() and the chip, are caught at the end and
// reported, so a bad command does not stop the board.
bool BoardLink::handleControlLine(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    try {
        if (command.empty())
            return true;
        if (command == "quit") {
            say("ok");
            return false;
        }
        if (command == "reset") {
            std::string mode;
            in >> mode;
            if (mode != "rom" && mode != "firmware")
                throw std::invalid_argument("reset rom|firmware");
            chip_.reset(mode == "rom" ? Mode::Rom : Mode::Firmware);
            say("ok");
            return true;
        }
        if (command == "dump") {
            std::string file, offset, length;
            in >> file >> offset >> length;
            // Checking the last word is enough: when the line runs out early, all later words stay
            // empty.
            if (length.empty())
                throw std::invalid_argument("dump FILE OFFSET LENGTH");
            writeFile(file, chip_.flash(parseNumber(offset), parseNumber(length)));
            say("ok");
            return true;
        }
        if (command == "fault") {
            // fault refuse-block OPCODE SEQ | drop-write ADDRESS | silent | noise [until-sync] |
            //       unplug-at-segment N | clear, and the debug-mode faults
            std::string kind;
            in >> kind;
            // Works on the current set and writes it back at the end, so a new fault adds to those
            // already active. The noise and unplug faults live in this class instead, and their
            // branches return before that write.
            Faults faults = chip_.faults();
            if (kind == "refuse-block") {
                std::string opcode, seq;
                in >> opcode >> seq;
                if (seq.empty())
                    throw std::invalid_argument("fault refuse-block OPCODE SEQ");
                faults.refuseBlock =
                    BlockRefusal{static_cast<uint8_t>(parseNumber(opcode)), parseNumber(seq)};
            } else if (kind == "drop-write") {
                std::string address;
                in >> address;
                if (address.empty())
                    throw std::invalid_argument("fault drop-write ADDRESS");
                faults.dropWriteAt = parseNumber(address);
            } else if (kind == "silent") {
                faults.silent = true;
            } else if (kind == "noise") {
                // fault noise [until-sync]: until the chip takes a sync, or until cleared
                std::string until;
                in >> until;
                if (!until.empty() && until != "until-sync")
                    throw std::invalid_argument("fault noise [until-sync]");
                noise_ = true;
                // Without "until-sync" the mark is -1, which addNoise() takes as lasting until
                // "fault clear".
                noiseUntilSync_ = until.empty() ? -1 : static_cast<long>(chip_.syncCount());
                say("ok");
                return true;
            } else if (kind == "unplug-at-segment") {
                std::string n;
                in >> n;
                // Zero is refused because watchChipOutput() treats a count of 0 as no fault set.
                if (n.empty() || parseNumber(n) == 0 || options_.kind != LinkOptions::Kind::Pty)
                    throw std::invalid_argument("fault unplug-at-segment N (N >= 1, on a pty)");
                unplugAtSegment_ = static_cast<int>(parseNumber(n));
                chipTail_.clear();
                say("ok");
                return true;
            } else if (kind == "clear") {
                // Faults are kept in three places, the chip's general set, its debug set and this
                // class, and clearing has to reach all of them.
                faults = Faults();
                chip_.setDebugFaults(DebugFaults());
                noise_ = false;
                unplugAtSegment_ = 0;
            } else if (kind == "reject-segment" || kind == "debug-silent" || kind == "no-debug") {
                // Faults of the firmware's debug mode.
                DebugFaults debug = chip_.debugFaults();
                std::string first, second;
                in >> first >> second;
                if (kind == "reject-segment") {
                    if (first.empty())
                        throw std::invalid_argument("fault reject-segment INDEX [TIMES|always]");
                    debug.rejectSegment = static_cast<int>(parseNumber(first));
                    // Without TIMES the segment is rejected once; "always" is stored as -1.
                    debug.rejectTimes = second.empty()       ? 1
                                        : second == "always" ? -1
                                                             : static_cast<int>(parseNumber(second));
                } else if (kind == "debug-silent") {
                    debug.silentAfterSegments = first.empty() ? 0 : static_cast<int>(parseNumber(first));
                } else {
                    debug.ignoreDebugRequest = true;
                }
                chip_.setDebugFaults(debug);
                say("ok");
                return true;
            } else {
                throw std::invalid_argument("fault refuse-block OPCODE SEQ | drop-write ADDRESS | silent | "
                                            "noise [until-sync] | unplug-at-segment N | "
                                            "reject-segment INDEX [TIMES] | "
                                            "debug-silent [AFTER] | no-debug | clear");
            }
            chip_.setFaults(faults);
            say("ok");
            return true;
        }
        if (command == "unplug" || command == "plug") {
            // The pty goes away / comes back at the same path.
            if (options_.kind != LinkOptions::Kind::Pty)
                throw std::invalid_argument(command + " works on a pty only");
            if (command == "unplug") {
                unplug();
            } else {
                if (linkFd_ >= 0)
                    throw std::invalid_argument("plugged in already");
                openPty();
                // The USB cable powers the board: plugged in, it boots its firmware.
                chip_.reset(Mode::Firmware);
            }
            say("ok");
            return true;
        }
        if (command == "files") {
            // ok NAME:SIZE ... (names as stored; a blank in a name shows as %20)
            std::string answer = "ok";
            for (const auto& [name, content] : chip_.storedFiles()) {
                // Blanks separate the entries of the answer, so they must not appear in a name.
                // The percent sign is escaped too, to keep the result unambiguous: "a b%" becomes
                // "a%20b%25".
                std::string shown;
                for (char c : name)
                    shown += c == ' '   ? std::string("%20")
                             : c == '%' ? std::string("%25")
                                        : std::string(1, c);
                answer += " " + shown + ":" + std::to_string(content.size());
            }
            say(answer);
            return true;
        }
        if (command == "file") {
            // file OUTFILE NAME (the name is the rest of the line, blanks included)
            std::string outFile, name;
            in >> outFile;
            // Takes the name as stored, with real blanks, not in the %20 form that "files" prints.
            std::getline(in >> std::ws, name);
            // Held in a local variable so that the iterator stays valid until the content is
            // written.
            const auto files = chip_.storedFiles();
            const auto it = files.find(name);
            if (it == files.end())
                throw std::invalid_argument("no stored file \"" + name + "\"");
            writeFile(outFile, it->second);
            say("ok");
            return true;
        }
        if (command == "input") {
            // ok HEX: what the firmware received since its boot
            static const char* digits = "0123456789abcdef";
            std::string hex;
            // The unsigned type keeps bytes from 0x80 up from turning into negative indexes. 0xC0
            // gives digits 12 and 0, hence "c0".
            for (unsigned char c : chip_.firmwareInput())
                hex += std::string{digits[c >> 4], digits[c & 15]};
            say("ok " + hex);
            return true;
        }
        if (command == "say" || command == "print") {
            // say: a log line; print: the text without a line end
            std::string text;
            std::getline(in >> std::ws, text);
            chip_.printLine(text, command == "say");
            say("ok");
            return true;
        }
        if (command == "status") {
            say(std::string("ok mode=") + modeName(chip_.mode()) +
                " baud=" + std::to_string(chip_.uartBaud()) + " syncs=" + std::to_string(chip_.syncCount()));
            return true;
        }
        if (command == "why") { // why the chip fell silent, and what restarted it
            std::string text = "ok halted: " + chip_.haltReason();
            for (const std::string& restart : chip_.restarts())
                text += "; restart: " + restart;
            say(text);
            return true;
        }
        throw std::invalid_argument("unknown command " + command);
    } catch (const std::exception& e) {
        say(std::string("error ") + e.what());
        return true;
    }
}

// Returns on "quit", at the end of stdin or after a signal, and throws only if the poll itself
// fails or a call below throws.
void BoardLink::run() {
    while (!stopRequested) {
        pollfd fds[2];
        int count = 0;
        fds[count++] = {STDIN_FILENO, POLLIN, 0};
        // Slot 0 is stdin. The second slot is filled only if there is a link or a listening
        // socket, so after an unplug count stays at 1 and the link is not looked at below.
        const int linkIndex = count;
        if (linkFd_ >= 0)
            fds[count++] = {linkFd_, static_cast<short>(POLLIN | (pendingOut_.empty() ? 0 : POLLOUT)), 0};
        else if (listenFd_ >= 0)
            fds[count++] = {listenFd_, POLLIN, 0};
        // Sleeps until input comes, a paced batch is due, or 2 ms pass.
        const double wait = sleepBound();
        // The wait never exceeds 0.002 s, or 2,000,000 ns, so the seconds field can stay 0.
        timespec timeout{0, static_cast<long>(wait * 1e9)};
        const int ready = ::ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr);
        // A signal interrupts the wait with EINTR. The pass then skips both input blocks, and the
        // loop condition sees stopRequested.
        if (ready < 0 && errno != EINTR)
            throw systemError("poll");
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                return; // the controller went away
            controlBuffer_.append(buffer, static_cast<std::size_t>(n));
            // One read may hold several commands or part of one. Complete lines are handled in
            // order, and an unfinished one waits in controlBuffer_ for the next read.
            for (std::size_t nl; (nl = controlBuffer_.find('\n')) != std::string::npos;) {
                const std::string line = controlBuffer_.substr(0, nl);
                controlBuffer_.erase(0, nl + 1);
                if (!handleControlLine(line))
                    return;
            }
        }
        if (ready > 0 && count > linkIndex) {
            const short ev = fds[linkIndex].revents;
            // linkFd_ is tested again because a command handled just above may have closed the
            // link since the poll.
            if (linkFd_ >= 0 && (ev & (POLLIN | POLLHUP | POLLERR)))
                fromHost();
            else if (linkFd_ < 0 && (ev & POLLIN))
                acceptClient();
        }
        // Runs even when nothing arrived, since paced bytes fall due and the chip may speak by
        // itself.
        toHost();
    }
}

} // namespace vchip
