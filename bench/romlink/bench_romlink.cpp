// Throughput of SLIP framing and reading, and the host-side cost of one
// command round trip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "romlink/ESPLoader.h"
#include "romlink/chips/ESP8266.h"
#include "romlink/slip.h"
#ifdef HAVE_VIRTUALCHIP
#include "VirtualChip.h"
#endif

using namespace romlink;

namespace {

// Times the protocol code on in-memory data, with ports that answer from a buffer instead of a
// device. The framing and reading benchmarks share one random block; the register benchmarks send
// one command per iteration, first to a canned answer and then, where it is built in, to a virtual
// chip. Set-up such as framing the stream or connecting comes before each timed loop.
constexpr std::size_t DATA_SIZE = 16 * 1024 * 1024;
constexpr std::size_t PACKET_SIZE = 0x4000; // a stub flash block
constexpr std::size_t DRIVER_CHUNK = 4096;  // bytes a driver hands over per read

// Built once on first use and shared. The fixed seed gives the same bytes in every run, so results
// can be compared. SLIP escapes two of the 256 byte values, so about one byte in 128 grows to two,
// some 131072 in the 16 MiB.
const Bytes& randomData() {
    static const Bytes data = [] {
        std::mt19937 rng(12345);
        Bytes out(DATA_SIZE, '\0');
        for (char& c : out)
            c = static_cast<char>(rng() & 0xFF);
        return out;
    }();
    return data;
}

// Replays a byte stream, at most DRIVER_CHUNK bytes waiting at a time.
class ReplayPort : public SerialPort {
public:
    // Keeps a reference, not a copy: the stream must outlive the port.
    explicit ReplayPort(const Bytes& stream) : stream_(stream) {}
    void rewind() { at_ = 0; }
    std::string name() const override { return "replay"; }
    std::size_t inWaiting() override { return std::min(DRIVER_CHUNK, stream_.size() - at_); }
    // Never blocks: a request past the end is cut to what is left, and an exhausted stream gives
    // an empty result.
    Bytes read(std::size_t n) override {
        n = std::min(n, stream_.size() - at_);
        Bytes out = stream_.substr(at_, n);
        at_ += n;
        return out;
    }
    void write(const Bytes&) override {}
    void flush() override {}
    void resetInputBuffer() override {}
    void resetOutputBuffer() override {}
    void setDTR(bool) override {}
    void setRTS(bool) override {}
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
    void setBaudRate(int) override {}
    int baudRate() const override { return 115200; }
    void setReadTimeout(double) override {}
    double readTimeout() const override { return 3; }
    void setWriteTimeout(double) override {}

private:
    const Bytes& stream_;
    std::size_t at_ = 0;
};

void BM_SlipFrame16MiB(benchmark::State& state) {
    const Bytes& data = randomData();
    for (auto _ : state) {
        Bytes frame = slip_frame(data);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_SlipFrame16MiB)->Unit(benchmark::kMillisecond);

void BM_SlipRead16MiB(benchmark::State& state) {
    const Bytes& data = randomData();
    Bytes stream;
    std::size_t packets = 0;
    // Makes 1024 packets, 16 MiB / 0x4000, each framed on its own.
    for (std::size_t at = 0; at < data.size(); at += PACKET_SIZE, ++packets)
        stream += slip_frame(data.substr(at, PACKET_SIZE));
    ReplayPort port(stream);
    Tracer tracer(false, std::make_shared<ManualClock>(), nullptr);
    for (auto _ : state) {
        port.rewind();
        // A new reader for each pass, so nothing buffered in the last one meets the rewound
        // stream.
        SlipReader reader(port, tracer);
        std::size_t got = 0;
        for (std::size_t i = 0; i < packets; ++i)
            got += reader.next_packet().size();
        // The sum is of unframed payloads, so it must equal the data's size exactly, without
        // delimiters and escapes.
        if (got != data.size())
            state.SkipWithError("lost bytes");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_SlipRead16MiB)->Unit(benchmark::kMillisecond);

// Answers every request at once with one canned register-read response, so
// the measured time is the host's own: framing, reading, matching.
class AnsweringPort : public ReplayPort {
public:
    // The base is constructed before answer_, which works because it only binds the reference and
    // reads nothing until later.
    AnsweringPort() : ReplayPort(answer_) {}
    // Starts the answer over for each request; without this the second command would find the
    // stream used up. What was written is ignored.
    void write(const Bytes&) override { rewind(); }

private:
    // The length is given because the bytes contain zeros: without it the string would end after
    // three.
    Bytes answer_ = slip_frame(Bytes("\x01\x0a\x02\x00\x01\xc1\xf0\xff\x00\x00", 10));
};

LinkContext quietContext(ClockPtr clock) {
    LinkContext ctx;
    ctx.clock = std::move(clock);
    ctx.console = [](const std::string&) {};
    return ctx;
}

void BM_ReadRegHostOnly(benchmark::State& state) {
    auto port = std::make_shared<AnsweringPort>();
    ESPLoader loader(port, 115200, false, quietContext(std::make_shared<ManualClock>()));
    for (auto _ : state)
        benchmark::DoNotOptimize(loader.read_reg(0x40001000));
}
BENCHMARK(BM_ReadRegHostOnly);

#ifdef HAVE_VIRTUALCHIP
void BM_ReadRegVirtualChip(benchmark::State& state) {
    // The chip and the loader share one clock, so both sides see the same time.
    auto clock = std::make_shared<ManualClock>();
    vchip::Config config;
    config.bootMode = vchip::Mode::Rom;
    vchip::VirtualChip chip(config, clock);
    // Connects outside the loop, so only the register reads are timed.
    LoaderPtr loader = ESPLoader::detect_chip(chip.hostPort(), 115200, "default_reset", false,
                                              ESPLoader::DEFAULT_CONNECT_ATTEMPTS, quietContext(clock));
    for (auto _ : state)
        benchmark::DoNotOptimize(loader->read_reg(0x40001000));
}
BENCHMARK(BM_ReadRegVirtualChip);
#endif

} // namespace

BENCHMARK_MAIN();
