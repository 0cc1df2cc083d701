// The channel bank on its two threads and the demodulator, against real time:
//   BM_ChannelBank8: eight channels of a typical set (rate_log2 7, bandwidth
//   0.4 x the channel rate, offsets spread over the band) on a 20 MS/s
//   stream, fed in the dispatcher's 32,768-sample blocks and published into a
//   mapping by the bank's two threads; items are stream samples, so
//   items_per_second / 20e6 is the margin over real time;
//   BM_Demod: one DemodChain per mode at a 240 kHz channel rate (1.92 MS/s,
//   rate_log2 3) on 1024-sample pieces; items_per_second / 240e3 is the
//   margin over real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_inputs.h"
#include "channels/channel_bank.h"
#include "channels/channel_bank_threads.h"
#include "channels/channel_block_writer.h"
#include "channels/channel_check.h"
#include "channels/demod_chain.h"
#include "channels/listen_check.h"
#include "platform/platform.h"
#include "shm/shm_publisher.h"

namespace {

constexpr double kStreamRate = 20e6;
constexpr uint32_t kBlock = 32768;     // batch x hop of a 1024-point, 50 % overlap chain
constexpr uint32_t kBlocksPerRound = 64;

class Publishing final : public lmx::ChannelSink {
public:
    explicit Publishing(lmx::ChannelBlockWriter& writer) : writer_(writer) {}
    void channel_output(const lmx::ChannelOutput& output) override { writer_.publish(output); }

private:
    lmx::ChannelBlockWriter& writer_;
};

void BM_ChannelBank8(benchmark::State& state) {
    const std::string name = "lmx_bench_bank_" + std::to_string(getpid());
    std::unique_ptr<lmx::ShmPublisher> publisher;
    if (lmx::ShmPublisher::create(name.c_str(), publisher) != LMX_OK) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    lmx::ChannelBlockWriter writer(*publisher);
    writer.set_stream(kStreamRate, lmx::platform::perf_frequency());
    Publishing sink(writer);
    lmx::ChannelBank bank(sink);
    const double q = std::ldexp(kStreamRate, -7);
    for (uint32_t c = 0; c < lmx::kChannelCount; ++c) {
        lmx_channel ch = lmx::channel_off_record();
        ch.on = 1;
        ch.rate_log2 = 7;
        ch.bandwidth_hz = 0.4 * q;
        ch.offset_hz = -8e6 + 2e6 * c + 12345.0;
        bank.set_requested(c, ch);
    }
    bank.start({kStreamRate, 100e6, lmx::platform::perf_frequency(), kBlock});
    lmx::ChannelBankThreads threads(bank);
    threads.start();
    const auto iq = lmx_bench::noise_iq(std::size_t{kBlock} * kBlocksPerRound);
    uint64_t first = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBlocksPerRound; ++b, first += kBlock) {
            bank.feed(iq.data() + 2 * std::size_t{b} * kBlock, kBlock, first, 0, 1, {}, 0);
        }
        // Sleeps rather than yields: a spinning feeder would take the cores
        // the bank's (lower-priority) threads are measured on.
        while (!bank.drained()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    threads.stop();
    bank.stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock * kBlocksPerRound);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock * kBlocksPerRound / kStreamRate,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChannelBank8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: mode, filter Hz.
void BM_Demod(benchmark::State& state) {
    constexpr double kStream = 1.92e6;
    constexpr double kChannel = kStream / 8;
    lmx_listen l = lmx::listen_off_record();
    l.mode = static_cast<uint32_t>(state.range(0));
    l.filter_hz = static_cast<double>(state.range(1));
    l.agc = LMX_AGC_FAST;
    lmx::DemodChain chain(l, kStream, 3);
    const std::size_t n = 1 << 16;
    std::vector<float> iq(2 * n);
    for (std::size_t k = 0; k < n; ++k) {  // an FM tone with an AM ripple
        const double t = static_cast<double>(k) / kChannel;
        const double a = 0.3 * (1.0 + 0.5 * std::cos(2 * std::numbers::pi * 400 * t));
        const double p = 2 * std::numbers::pi * 300 * t + 2.0 * std::sin(2 * std::numbers::pi * 1000 * t);
        iq[2 * k] = static_cast<float>(a * std::cos(p));
        iq[2 * k + 1] = static_cast<float>(a * std::sin(p));
    }
    for (auto _ : state) {
        for (std::size_t at = 0; at < n; at += lmx::DemodChain::kMaxPiece) {
            chain.run(iq.data() + 2 * at, lmx::DemodChain::kMaxPiece);
            benchmark::DoNotOptimize(chain.audio().count);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations() * n) / kChannel,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Demod)
    ->Args({LMX_LISTEN_AM, 10000})
    ->Args({LMX_LISTEN_FM, 12500})
    ->Args({LMX_LISTEN_FM_BROADCAST, 96000})
    ->Args({LMX_LISTEN_PM, 12500})
    ->Args({LMX_LISTEN_USB, 2400})
    ->Args({LMX_LISTEN_LSB, 2400})
    ->Args({LMX_LISTEN_CW, 800})
    ->Args({LMX_LISTEN_USB, 600});

}  // namespace
