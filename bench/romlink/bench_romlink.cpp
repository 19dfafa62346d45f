// Throughput of SLIP framing and reading, and the host-side cost of one
// command round trip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "romlink/ESPLoader.h"
#include "romlink/slip.h"

using namespace romlink;

namespace {

constexpr std::size_t DATA_SIZE = 16 * 1024 * 1024;
constexpr std::size_t PACKET_SIZE = 0x4000; // a stub flash block
constexpr std::size_t DRIVER_CHUNK = 4096;  // bytes a driver hands over per read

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
    explicit ReplayPort(const Bytes& stream) : stream_(stream) {}
    void rewind() { at_ = 0; }
    std::string name() const override { return "replay"; }
    std::size_t inWaiting() override { return std::min(DRIVER_CHUNK, stream_.size() - at_); }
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
    for (std::size_t at = 0; at < data.size(); at += PACKET_SIZE, ++packets)
        stream += slip_frame(data.substr(at, PACKET_SIZE));
    ReplayPort port(stream);
    ManualClock clock;
    Tracer tracer(false, std::make_shared<ManualClock>(), nullptr);
    for (auto _ : state) {
        port.rewind();
        SlipReader reader(port, tracer);
        std::size_t got = 0;
        for (std::size_t i = 0; i < packets; ++i)
            got += reader.next_packet().size();
        if (got != data.size())
            state.SkipWithError("lost bytes");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_SlipRead16MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
