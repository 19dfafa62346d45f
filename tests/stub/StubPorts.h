#pragma once
// Three ways to reach our stub as a serial port: the core built for the host
// over the RAM flash test layer (in-process), the cross-built core under
// QEMU with the same layer, its semihosting wire or UART on pipes, and the
// LX106 and RV32 QEMU builds' machine code on the virtual board's own cores.
#include <memory>
#include <string>
#include <vector>

#include "romlink/SerialPort.h"

namespace stubtest {

using romlink::Bytes;

// The common part: no modem lines, any baud rate, a read time-out.
class WirePort : public romlink::SerialPort {
public:
    void flush() override {}
    void resetOutputBuffer() override {}
    void setDTR(bool) override { throw romlink::LineControlUnsupported("no modem lines"); }
    void setRTS(bool) override { throw romlink::LineControlUnsupported("no modem lines"); }
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
    void setBaudRate(int baud) override { baud_ = baud; }
    int baudRate() const override { return baud_; }
    void setReadTimeout(double seconds) override { timeout_ = seconds; }
    double readTimeout() const override { return timeout_; }
    void setWriteTimeout(double) override {}

protected:
    int baud_ = 115200;
    double timeout_ = 3.0;
};

// The host build: every write runs the core at once, so its answers wait in
// a buffer.
class CorePort : public WirePort {
public:
    explicit CorePort(uint32_t flashSize = 4u << 20);
    ~CorePort() override;
    std::string name() const override { return "stub core (host build)"; }
    std::size_t inWaiting() override { return out_.size(); }
    Bytes read(std::size_t n) override;
    void write(const Bytes& data) override;
    void resetInputBuffer() override { out_.clear(); }

    // What the RAM flash test layer counted.
    uint32_t sectorErases() const;
    uint32_t blockErases() const;

private:
    struct Inside;
    std::unique_ptr<Inside> inside_;
    Bytes out_;
};

// A QEMU build of the stub on its standard input and output; the process
// ends with the port.
class QemuPort : public WirePort {
public:
    explicit QemuPort(const std::vector<std::string>& command);
    ~QemuPort() override;
    std::string name() const override { return "stub under QEMU"; }
    // QEMU emulates the core far slower than the chip runs, the more so on a
    // busy machine: the proof is about what the machine code does, not how
    // fast, so every read time-out the link sets is stretched.
    static constexpr double EMULATION_SLACK = 10.0;
    void setReadTimeout(double seconds) override {
        timeout_ = seconds < 0 ? seconds : seconds * EMULATION_SLACK;
    }
    double readTimeout() const override { return timeout_ < 0 ? timeout_ : timeout_ / EMULATION_SLACK; }
    std::size_t inWaiting() override;
    Bytes read(std::size_t n) override;
    void write(const Bytes& data) override;
    void resetInputBuffer() override;

private:
    int pid_ = -1, toChild_ = -1, fromChild_ = -1;
};

// The RV32 QEMU test build run by the virtual board's RV32 core on a small
// model of QEMU's virt machine: 16 MiB of RAM at 0x80000000 and the 16550
// UART at 0x10000000. No time passes: a write or read runs the core until
// the stub waits for input again, which is when it finds the line empty a
// second time with nothing done in between (no memory changed, nothing
// sent, no byte taken).
class IssPort : public WirePort {
public:
    explicit IssPort(const std::string& elfPath);
    ~IssPort() override;
    std::string name() const override { return "stub in the RV32 core"; }
    std::size_t inWaiting() override;
    Bytes read(std::size_t n) override;
    void write(const Bytes& data) override;
    void resetInputBuffer() override;
    // Instructions the core has run so far.
    uint64_t instructions() const;

private:
    void settle();
    struct Inside;
    std::unique_ptr<Inside> inside_;
};

// The LX106 QEMU test build run by the virtual board's instruction-set core
// instead of QEMU: a bus with the sim machine's memories the build uses and
// its semihosting calls answered in-process. Like the host build, every
// write runs the program until it waits for input again.
class Lx106Port : public WirePort {
public:
    explicit Lx106Port(const std::string& elfPath);
    ~Lx106Port() override;
    std::string name() const override { return "stub on the virtual LX106 core"; }
    std::size_t inWaiting() override;
    Bytes read(std::size_t n) override;
    void write(const Bytes& data) override;
    void resetInputBuffer() override;
    // Instructions the core has run.
    uint64_t executed() const;

private:
    struct Inside;
    std::unique_ptr<Inside> inside_;
};

// The LX106 QEMU test build's ELF, or empty when this build has no cross
// compiler for it.
std::string lx106TestElf();

// The ELF of the RV32 QEMU test build, or empty without the cross compiler.
std::string rv32TestElf();

// The QEMU command lines for the LX106 and RV32 test builds, or empty when
// this build has no cross compiler or no QEMU for it.
std::vector<std::string> lx106QemuCommand();
std::vector<std::string> rv32QemuCommand();

} // namespace stubtest
