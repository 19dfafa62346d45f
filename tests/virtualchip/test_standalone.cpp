// The stand-alone board program on a loopback TCP port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "TestHost.h"
#include "support/ChildPipes.h"
#include "support/NetSandbox.h"

using namespace vchiptest;

namespace {

// A child process with its stdin and stdout on pipes.
class Board {
public:
    explicit Board(std::vector<std::string> args) {
        // The program's path goes in front, since startWithPipes takes the whole command line with
        // the executable first.
        args.insert(args.begin(), VIRTUAL_BOARD_PATH);
        const testsupport::ChildPipes child = testsupport::startWithPipes(args);
        pid_ = child.pid;
        toBoard_ = child.toChild;
        fromBoard_ = child.fromChild;
    }
    // Ends a board that a failed assertion left running. The read end closes last, after the child
    // is reaped, so a late write by the board does not hit a closed pipe.
    ~Board() {
        if (toBoard_ >= 0)
            close(toBoard_);
        // exitStatus() sets pid_ to -1, so a child already reaped is neither signalled nor waited
        // for again.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fromBoard_ >= 0)
            close(fromBoard_);
    }
    // One line of its stdout; empty when none comes within the safety bound.
    std::string line() {
        std::string s;
        char c;
        pollfd p{fromBoard_, POLLIN, 0};
        // Reading one byte at a time leaves whatever follows the newline in the pipe for the next
        // call. The 10 s bound applies to each byte, and on a timeout or end of file the partial
        // text is returned.
        while (poll(&p, 1, 10000) > 0 && read(fromBoard_, &c, 1) == 1) {
            if (c == '\n')
                return s;
            s += c;
        }
        return s;
    }
    // Each command is paired with the next line of stdout, so an unread earlier line would be
    // taken for this command's answer.
    std::string control(const std::string& command) {
        const std::string l = command + "\n";
        EXPECT_EQ(write(toBoard_, l.data(), l.size()), ssize_t(l.size()));
        return line();
    }
    // Blocks until the child ends, so send "quit" first. The value is the raw wait status: 0 means
    // a normal exit with code 0.
    int exitStatus() {
        int status = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int toBoard_ = -1, fromBoard_ = -1;
};

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int connectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads from the socket until `count` frames have arrived (or nothing more comes).
std::vector<Bytes> readFrames(int fd, std::size_t count) {
    std::vector<Bytes> frames;
    Bytes current;
    bool inside = false;
    char buffer[512];
    pollfd p{fd, POLLIN, 0};
    // One read may complete several frames, so the result can hold more than count. Bytes of an
    // unfinished frame are dropped on return.
    while (frames.size() < count && poll(&p, 1, 10000) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\xC0') {
                // C0 both opens and closes a frame. For C0 01 08 C0 the first sets inside and the
                // second stores 01 08. With two C0 in a row at the start, current is still empty
                // at the second, so it counts as an opening again. Escape sequences inside a frame
                // stay undecoded.
                if (inside && !current.empty()) {
                    frames.push_back(current);
                    inside = false;
                } else {
                    inside = true;
                }
                current.clear();
            } else if (inside) {
                current += c;
            }
        }
    }
    return frames;
}

// Sends one sync and expects the ROM's eight answers.
void expectSyncAnswers(int fd) {
    const Bytes sync = frame(request(0x08, syncPattern()));
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(write(fd, sync.data(), sync.size()), ssize_t(sync.size()));
    const auto frames = readFrames(fd, 8);
    ASSERT_EQ(frames.size(), 8u);
    // The second byte, 08, repeats the command that was sent.
    for (const Bytes& f : frames)
        EXPECT_EQ(f.substr(0, 2), Bytes("\x01\x08", 2));
}

} // namespace

TEST(VirtualBoardProgram, SyncsOverLoopbackTcpAndDumpsFlash) {
    REQUIRE_PRIVATE_NETWORK();
    // Port 0 lets the system pick a free port, so the test has to learn it from the board's first
    // line.
    Board board({"--tcp", "127.0.0.1:0", "--flash-size", "1M"});
    const std::string listening = board.line();
    ASSERT_EQ(listening.rfind("listening socket://127.0.0.1:", 0), 0u) << listening;
    const uint16_t port = static_cast<uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));

    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    expectSyncAnswers(fd);
    close(fd);

    char path[] = "/tmp/vboard-dump-XXXXXX";
    // mkstemp writes the chosen name into path, which is why it is a writable array. The
    // descriptor is closed at once because just the name is needed.
    const int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    close(tmp);
    EXPECT_EQ(board.control(std::string("dump ") + path + " 0x1000 16"), "ok");
    std::ifstream dumped(path, std::ios::binary);
    const Bytes contents((std::istreambuf_iterator<char>(dumped)), std::istreambuf_iterator<char>());
    // Flash that nothing has written reads as FF.
    EXPECT_EQ(contents, Bytes(16, '\xFF'));
    std::remove(path);

    // The eight answers came from a single request, so the count is 1.
    EXPECT_EQ(board.control("status"), "ok mode=rom baud=115200 syncs=1");
    EXPECT_EQ(board.control("reset firmware"), "ok");
    EXPECT_EQ(board.control("status").rfind("ok mode=firmware baud=115200 syncs=", 0), 0u);
    EXPECT_EQ(board.control("bogus"), "error unknown command bogus");
    EXPECT_EQ(board.control("quit"), "ok");
    EXPECT_EQ(board.exitStatus(), 0);
}

TEST(VirtualBoardProgram, SyncsOverAPtyAndRemovesItsLinkWhenDone) {
    char dir[] = "/tmp/vboard-pty-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/board";
    {
        Board board({"--pty", link});
        ASSERT_EQ(board.line(), "listening " + link);
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        tcgetattr(fd, &tio);
        // Without raw mode the terminal layer could echo bytes, translate CR and LF, or hold input
        // back until a newline, which would spoil binary frames.
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        expectSyncAnswers(fd);
        close(fd);
        EXPECT_EQ(board.control("quit"), "ok");
        EXPECT_EQ(board.exitStatus(), 0);
    }
    struct stat st;
    // lstat examines the link itself, so a link left behind would be found even with its target
    // gone.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    rmdir(dir);
}

namespace {

// Returns the descriptor in raw mode for the caller to close, or a negative value if the open
// fails.
int openRaw(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// What arrives within the next ms milliseconds.
Bytes readFor(int fd, int ms) {
    Bytes got;
    char buffer[512];
    pollfd p{fd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The deadline is fixed and each poll gets what is left: with ms = 100 and data after 30
        // ms, the next wait is at most 70 ms. Arriving data therefore never extends the total.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace

// The line faults of the pty: noise until the loader takes a sync, and the
// board unplugged (its device gone) and plugged in again.
TEST(VirtualBoardProgram, NoiseUntilSyncAndUnplugAndPlugOnAPty) {
    char dir[] = "/tmp/vboard-pty-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/board";
    Board board({"--pty", link});
    ASSERT_EQ(board.line(), "listening " + link);
    const int fd = openRaw(link);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(board.control("fault noise until-sync"), "ok");
    const Bytes noise = readFor(fd, 100);
    EXPECT_GE(noise.size(), 64u);
    // readFrames skips bytes outside frames, so the sync answers can be picked out only if the
    // noise has no C0.
    EXPECT_EQ(noise.find('\xC0'), Bytes::npos) << "noise must never start a frame";
    expectSyncAnswers(fd); // found between the noise
    // Noise sent before the sync was taken may still be queued; it is drained so that the next
    // check sees new bytes only.
    readFor(fd, 50);       // what was on its way
    EXPECT_EQ(readFor(fd, 100).size(), 0u) << "the noise ends with the sync";
    EXPECT_EQ(board.control("fault noise bogus"), "error fault noise [until-sync]");

    EXPECT_EQ(board.control("unplug"), "ok");
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    char c;
    // Either end of file (0) or an error (-1) counts as the port having failed.
    EXPECT_LE(read(fd, &c, 1), 0) << "the host's open port fails";
    close(fd);
    EXPECT_EQ(board.control("fault unplug-at-segment 0"),
              "error fault unplug-at-segment N (N >= 1, on a pty)");

    EXPECT_EQ(board.control("plug"), "ok");
    EXPECT_EQ(board.control("plug"), "error plugged in already");
    // Powered by the cable again, the board boots its firmware, which prints on the new pty.
    const int again = openRaw(link);
    ASSERT_GE(again, 0);
    EXPECT_EQ(board.control("status").rfind("ok mode=firmware", 0), 0u);
    EXPECT_EQ(board.control("say hello again"), "ok");
    Bytes heard;
    // The text may arrive split or after other firmware output, so the pieces are joined and
    // searched, for about 5 s at most (50 times 100 ms).
    for (int i = 0; i < 50 && heard.find("hello again\r\n") == Bytes::npos; ++i)
        heard += readFor(again, 100);
    EXPECT_NE(heard.find("hello again\r\n"), Bytes::npos) << heard;
    close(again);
    EXPECT_EQ(board.control("quit"), "ok");
    EXPECT_EQ(board.exitStatus(), 0);
    // The link made by "plug" must be removed on exit too; rmdir needs the directory empty.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    rmdir(dir);
}
