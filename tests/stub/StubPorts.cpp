#include "StubPorts.h"

#include "support/ChildPipes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern "C" {
#include "stub/core/stub.h"
#include "stub/test/ramflash.h"
}

namespace stubtest {

struct CorePort::Inside {
    std::vector<uint8_t> flash;
    ramflash rf{};
    stub_hal hal{};
    std::unique_ptr<stub> core = std::make_unique<stub>();
};

CorePort::CorePort(uint32_t flashSize) : inside_(std::make_unique<Inside>()) {
    Inside& in = *inside_;
    in.flash.resize(flashSize);
    in.rf.mem = in.flash.data();
    in.rf.size = flashSize;
    in.rf.tx = [](void* ctx, const uint8_t* bytes, uint32_t n) {
        static_cast<CorePort*>(ctx)->out_.append(reinterpret_cast<const char*>(bytes), n);
    };
    in.rf.tx_ctx = this;
    ramflash_init(&in.rf, &in.hal);
    stub_start(in.core.get(), &in.hal, flashSize, 115200);
}

CorePort::~CorePort() = default;

uint32_t CorePort::sectorErases() const {
    return inside_->rf.sector_erases;
}
uint32_t CorePort::blockErases() const {
    return inside_->rf.block_erases;
}

Bytes CorePort::read(std::size_t n) {
    Bytes got = out_.substr(0, n);
    out_.erase(0, got.size());
    return got;
}

void CorePort::write(const Bytes& data) {
    stub_rx(inside_->core.get(), reinterpret_cast<const uint8_t*>(data.data()),
            static_cast<uint32_t>(data.size()));
    stub_poll(inside_->core.get());
}

QemuPort::QemuPort(const std::vector<std::string>& command) {
    const testsupport::ChildPipes child = testsupport::startWithPipes(command);
    if (child.pid < 0)
        throw romlink::SerialPortError("cannot start QEMU");
    pid_ = child.pid;
    toChild_ = child.toChild;
    fromChild_ = child.fromChild;
    signal(SIGPIPE, SIG_IGN);
}

QemuPort::~QemuPort() {
    close(toChild_); // the stub ends on end of input
    close(fromChild_);
    if (pid_ > 0) {
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::size_t QemuPort::inWaiting() {
    int n = 0;
    return ioctl(fromChild_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

Bytes QemuPort::read(std::size_t n) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration<double>(timeout_ < 0 ? 3600 : timeout_);
    Bytes got;
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        pollfd p{fromChild_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[65536];
        const ssize_t k = ::read(fromChild_, buf, std::min(sizeof buf, n - got.size()));
        if (k <= 0)
            throw romlink::SerialPortError("QEMU ended");
        got.append(buf, static_cast<std::size_t>(k));
    }
    return got;
}

void QemuPort::write(const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t k = ::write(toChild_, data.data() + done, data.size() - done);
        if (k <= 0)
            throw romlink::SerialPortError("QEMU does not take input");
        done += static_cast<std::size_t>(k);
    }
}

void QemuPort::resetInputBuffer() {
    while (inWaiting()) {
        char buf[4096];
        if (::read(fromChild_, buf, sizeof buf) <= 0)
            break;
    }
}

std::vector<std::string> lx106QemuCommand() {
#if defined(STUB_QEMU_LX106_ELF) && defined(QEMU_SYSTEM_XTENSA)
    return {QEMU_SYSTEM_XTENSA, "-M", "sim", "-cpu", "lx106", "-device",
            "loader,file=" STUB_QEMU_LX106_ELF ",cpu-num=0", "-semihosting-config", "enable=on,target=native",
            // The sim machine's semihosting console is its first serial
            // line, on stdio; without a monitor nothing else shares it.
            "-display", "none", "-monitor", "none"};
#else
    return {};
#endif
}

std::vector<std::string> rv32QemuCommand() {
#if defined(STUB_QEMU_RV32_ELF) && defined(QEMU_SYSTEM_RISCV32)
    // The virt machine's 16550 UART is its first serial line, on stdio.
    return {QEMU_SYSTEM_RISCV32, "-M",   "virt",     "-bios", "none",    "-kernel", STUB_QEMU_RV32_ELF,
            "-display",          "none", "-monitor", "none",  "-serial", "stdio"};
#else
    return {};
#endif
}

} // namespace stubtest
