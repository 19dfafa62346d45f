// The Qt port back ends on a pty pair and on a loopback TCP connection,
// used in blocking mode without an event loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "romlink/ESPLoader.h"
#include "romlink/ports.h"

using namespace romlink;

namespace {

// The test plays the chip on the master end of a pty, while the port under test opens the slave
// end by its path.
class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0) << std::strerror(errno);
        path_ = name;
        // Raw mode on the far side too, so bytes pass unchanged.
        struct termios tio;
        // Without raw mode the terminal layer would echo input and translate line ends and control
        // characters, which would corrupt binary packets.
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    void TearDown() override {
        // A test that closes an end itself sets the descriptor to -1, so it is not closed a second
        // time here.
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }
    void fromChip(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Collects n bytes written by the port. A single read may return fewer, hence the loop. The
    // read blocks while nothing comes, and an error or end of file leaves a shorter string for the
    // caller's comparison to catch.
    std::string toChip(std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(master_, out.data() + got, n - got);
            if (r <= 0)
                break;
            got += std::size_t(r);
        }
        out.resize(got);
        return out;
    }

    int master_ = -1;
    // Kept open although the port opens the path itself: on Linux, reading the master fails once
    // no slave end is open.
    int slave_ = -1;
    std::string path_;
};

TEST_F(Pty, BytesTravelBothWays) {
    SerialPortPtr port = openPort(path_, 1.0);
    port->write(std::string("\xC0\x01\xC0", 3));
    EXPECT_EQ(toChip(3), std::string("\xC0\x01\xC0", 3));

    fromChip("abc");
    EXPECT_EQ(port->read(1), "a");
    // Reading one byte must leave the other two counted as waiting, wherever the port has buffered
    // them.
    EXPECT_EQ(port->inWaiting(), 2u);
    EXPECT_EQ(port->read(2), "bc");
}

TEST_F(Pty, ReadReturnsWhatCameWhenTheTimeOutPasses) {
    SerialPortPtr port = openPort(path_, 0.02);
    // An expired time-out gives an empty string and no exception; with part of the data there, the
    // read below returns that part.
    EXPECT_EQ(port->read(1), "");
    fromChip("xy");
    EXPECT_EQ(port->read(5), "xy");
}

TEST_F(Pty, ResetInputBufferDiscardsWaitingBytes) {
    SerialPortPtr port = openPort(path_, 0.02);
    fromChip("stale");
    // Makes sure the bytes have arrived before the reset; otherwise the checks after it would pass
    // without proving anything.
    ASSERT_GT(port->inWaiting(), 0u);
    port->resetInputBuffer();
    EXPECT_EQ(port->inWaiting(), 0u);
    // Counting no waiting bytes is not enough: an actual read must find nothing either.
    EXPECT_EQ(port->read(1), "");
}

TEST_F(Pty, ModemLinesAreUnsupportedOnAPty) {
    SerialPortPtr port = openPort(path_);
    EXPECT_THROW(port->setDTR(true), LineControlUnsupported);
    EXPECT_THROW(port->setRTS(true), LineControlUnsupported);
}

TEST_F(Pty, UnpluggedPortSaysSoInsteadOfASystemError) {
    // The port by a link of its own, as /dev/serial/by-id names boards; the
    // link goes with the board, and the terminal hangs up.
    char dir[] = "/tmp/kestrov-unplug-XXXXXX";
    // mkdtemp replaces the X characters in place, so the name has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/usb-board";
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    SerialPortPtr port = openPort(link, 0.2);
    ::close(slave_);
    // Marks the end as closed for TearDown, which might otherwise close a descriptor number that
    // has since been reused.
    slave_ = -1;
    ::close(master_);
    master_ = -1;
    unlink(link.c_str());
    rmdir(dir);
    // The message names the link as it was passed to openPort, not the terminal path it pointed
    // to.
    const std::string expected =
        "Lost the connection to " + link +
        ": the board was unplugged or its USB connection was reset. Plug it in again and "
        "retry.";
    // Reading, driving a modem line and changing the baud rate must all report the loss in the
    // same words. On a live pty setDTR throws LineControlUnsupported, so here the lost connection
    // has to take precedence.
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { port->read(1); }, [&] { port->setDTR(true); }, [&] { port->setBaudRate(460800); }}) {
        try {
            use();
            ADD_FAILURE() << "the unplugged port went on";
        } catch (const SerialPortError& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

TEST_F(Pty, BaudRateAndTimeOuts) {
    SerialPortPtr port = openPort(path_);
    // openPort without a time-out falls back to the base read time-out.
    EXPECT_EQ(port->readTimeout(), BASE_READ_TIMEOUT);
    port->setBaudRate(460800);
    EXPECT_EQ(port->baudRate(), 460800);
}

TEST_F(Pty, WriteTimeOutEndsAWriteTheFarSideNeverTakes) {
    SerialPortPtr port = openPort(path_, 0.02);
    port->setWriteTimeout(0.2);
    // Should the bound be lost, the write would block for ever: after a while
    // the far side drains, so the test fails instead of hanging.
    std::atomic<bool> written{false};
    // The thread waits up to 100 times 100 ms, about ten seconds, before it drains, well beyond
    // the write time-out of 0.2 seconds. When the write ends in time, the flag stops the wait
    // early.
    std::thread drain([this, &written] {
        for (int i = 0; i < 100 && !written; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Non-blocking, so that the loop below gets back to checking the flag when the terminal is
        // empty instead of hanging in read.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        while (!written)
            if (::read(master_, buf, sizeof buf) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    try {
        // 4 << 20 is 4194304 bytes, far more than a pty buffers, so the write cannot finish unless
        // the far side reads.
        port->write(std::string(4 << 20, 'x'));
        ADD_FAILURE() << "a write the far side never took completed";
    } catch (const SerialPortError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Writing to " + path_ + " timed out. Unplug and replug the board, then try again.");
    }
    // Must be set before the join, because the thread runs until it sees the flag.
    written = true;
    drain.join();
}

// A missing device must name the path and suggest a cause the user can check.
TEST(SerialDevice, MissingDeviceIsAPortErrorThatSaysWhatToCheck) {
    try {
        openPort("/dev/does-not-exist-kestrov");
        ADD_FAILURE() << "opened a missing device";
    } catch (const SerialPortError& e) {
        EXPECT_STREQ(
            e.what(),
            "Could not open /dev/does-not-exist-kestrov: there is no such port. Is the board plugged in?");
    }
}

// A listening socket on the loopback address plays the board's side of a network serial port.
class LoopbackTcp : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below reads the number back for the
        // URL.
        addr.sin_port = 0;
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener_, 1), 0);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        url_ = "socket://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    void TearDown() override {
        if (peer_ >= 0)
            close(peer_);
        close(listener_);
    }
    SerialPortPtr connectPort(double timeout) {
        // Connecting before accepting works in a single thread because the kernel completes the
        // connection into the listen queue.
        SerialPortPtr port = openPort(url_, timeout);
        peer_ = accept(listener_, nullptr, nullptr);
        return port;
    }

    int listener_ = -1;
    int peer_ = -1;
    std::string url_;
};

TEST_F(LoopbackTcp, BytesTravelBothWays) {
    SerialPortPtr port = connectPort(1.0);
    ASSERT_GE(peer_, 0);
    port->write("ping");
    char buf[4];
    // MSG_WAITALL waits for all four bytes, since TCP may deliver them in pieces.
    ASSERT_EQ(recv(peer_, buf, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");

    ASSERT_EQ(send(peer_, "pong", 4, 0), 4);
    EXPECT_EQ(port->read(4), "pong");
}

TEST_F(LoopbackTcp, HasNoModemLinesAndRemembersTheBaudRate) {
    SerialPortPtr port = connectPort(0.02);
    EXPECT_THROW(port->setDTR(false), LineControlUnsupported);
    EXPECT_THROW(port->setRTS(false), LineControlUnsupported);
    // A TCP stream has no line rate, but the port still has to report the last value set.
    port->setBaudRate(460800);
    EXPECT_EQ(port->baudRate(), 460800);
}

TEST_F(LoopbackTcp, LoaderOnAPortWithoutModemLinesWarnsInsteadOfResetting) {
    std::string console;
    LinkContext ctx;
    ctx.clock = std::make_shared<ManualClock>();
    ctx.console = [&console](const std::string& text) { console += text; };
    ESPLoader loader(connectPort(0.02), ESPLoader::ESP_ROM_BAUD, false, ctx);
    // The low-level call passes the exception on, while hard_reset turns it into a warning with
    // advice, so a finished job does not end in an error.
    EXPECT_THROW(loader._setRTS(true), LineControlUnsupported);
    loader.hard_reset();
    EXPECT_EQ(console,
              "WARNING: This port cannot drive the RTS line. Press the board's RESET button (or unplug and "
              "replug it) to start its firmware.\n");
}

TEST_F(LoopbackTcp, ClosedPeerIsAPortError) {
    SerialPortPtr port = connectPort(0.5);
    close(peer_);
    peer_ = -1;
    // A closed connection must be told apart from silence, which would give an empty string after
    // the time-out.
    EXPECT_THROW(port->read(1), SerialPortError);
}

// The cases are an empty address, a missing port, port 0, a missing host, and a port above 65535.
TEST(SocketAddress, MalformedAddressesAreRefused) {
    for (const char* url : {"socket://", "socket://127.0.0.1", "socket://127.0.0.1:0", "socket://:80",
                            "socket://127.0.0.1:99999"})
        EXPECT_THROW(openPort(url), SerialPortError) << url;
}

} // namespace
