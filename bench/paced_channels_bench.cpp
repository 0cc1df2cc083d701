// The spectrum chain's throughput while the channel bank runs at the
// receiver's rate, beside the same chain without channels in the same run:
//   BM_PacedSpectrum/<fft>/<FFT threads>/<channels>: a streaming engine
//   (20 MS/s, 50 % overlap, the real display side as in BM_EndToEnd) is fed
//   at 20 MS/s on average, one burst of six display periods (about 200 ms
//   of stream) per 200 ms of wall clock: each burst is fed as fast as the
//   engine takes it until the display has taken all of its frames (the
//   publications follow the wall clock at 30 Hz, so the time to the next one
//   is not the chain's), then the feed waits for the next period.
//   With <channels> = 1 the bank's typical eight channels are on (rate_log2
//   7, bandwidth 0.4 x the channel rate); the bank is not waited for, so it
//   runs at 20 MS/s beside the chain, as it would behind a receiver.
// The iteration time is a burst's feed and processing, so items_per_second is the
// spectrum chain's throughput with the channels working beside it; the ratio
// of the <channels> = 1 and = 0 rows is the share of its throughput that the
// chain keeps. Counters: `cores`, the process's CPU seconds per second of
// stream (every engine thread, the feed included); `bank_cores`, the same
// for the two bank threads ("lmx-channels-N") alone; `x_real_time`, the
// chain's throughput over 20 MS/s; `channel_share`, channel 0's published
// samples x 2^7 over the samples fed (1 when the bank dropped nothing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/thread_cpu.h"
#include "engine/chain_geometry.h"
#include "engine/engine.h"
#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "shm/shm_publisher.h"

namespace {

constexpr double kRateHz = 20e6;
constexpr uint32_t kPublishHz = 30;
constexpr uint32_t kPeriodsPerBurst = 6;
constexpr uint32_t kChunkBytes = 1u << 20;
constexpr uint32_t kChannelLog2 = 7;  // of set_typical_channels

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Channel c's published samples: the newest block's samples before it plus its count.
uint64_t channel_samples(lmx_engine* handle, uint32_t c) {
    const lmx::ShmPublisher& publisher = lmx::engine_from(handle)->publisher();
    const uint64_t blocks = lmx::mapped_word(publisher.header().channel_blocks[c]).load(std::memory_order_acquire);
    if (blocks == 0) return 0;
    const uint64_t slot = LMX_SHM_CHANNEL_SLOTS * c + (blocks - 1) % LMX_SHM_CHANNEL_SLOTS;
    auto* entry = reinterpret_cast<lmx_shm_channel_entry*>(publisher.base() + LMX_SHM_CHANNEL_TABLE_OFFSET +
                                                           LMX_SHM_CHANNEL_TABLE_STRIDE * slot);
    const uint32_t count = lmx::mapped_word(entry->count).load(std::memory_order_acquire);
    return entry->samples_before + count;
}

// Spectra the display has taken (the header's count, read as the UI reads it).
uint64_t spectra(lmx_engine* handle) {
    return lmx::mapped_word(lmx::engine_from(handle)->publisher().header().spectra).load(std::memory_order_acquire);
}

void feed_all(lmx_engine* handle, const int8_t* bytes, uint64_t n) {
    for (uint64_t at = 0; at < n; at += kChunkBytes) {
        lmx_engine_feed(handle, bytes + at, static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, n - at)));
    }
}

void BM_PacedSpectrum(benchmark::State& state) {
    const lmx_config config = lmx_bench::streaming_config(static_cast<uint32_t>(state.range(0)),
                                                          static_cast<uint32_t>(state.range(1)), kRateHz, 0.05,
                                                          kPublishHz);
    const bool channels = state.range(2) != 0;
    const lmx::ChainGeometry g = lmx::chain_geometry(config);
    // Whole display periods per burst, so that each drain ends on a completed period.
    const auto frames_per_period = static_cast<uint64_t>(std::round(kRateHz / (double(g.hop) * kPublishHz)));
    const uint64_t burst_frames = kPeriodsPerBurst * frames_per_period;
    const uint64_t burst_bytes = burst_frames * g.hop_bytes();
    const auto period = std::chrono::duration<double>(static_cast<double>(burst_bytes / 2) / kRateHz);
    const uint64_t overhang = g.frame_bytes() - g.hop_bytes();
    const auto stream = lmx_bench::tone_in_noise((burst_bytes + overhang) / 2);

    const std::string name = "lmx_bench_paced_" + std::to_string(getpid()) + "_" + std::to_string(config.fft_size) +
                             "_" + std::to_string(config.fft_threads) + (channels ? "_ch" : "");
    lmx_engine* handle = lmx_engine_create(name.c_str(), 0);
    if (handle == nullptr) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    if (lmx_engine_configure(handle, &config, 0) != LMX_OK || (channels && lmx_bench::set_typical_channels(handle, kRateHz) != LMX_OK) ||
        lmx_engine_start(handle) != LMX_OK) {
        state.SkipWithError(lmx_last_error());
        lmx_engine_destroy(handle);
        return;
    }
    feed_all(handle, stream.data(), overhang);
    uint64_t fed = overhang / 2;
    double cpu_start = 0.0;
    std::map<long, lmx_bench::ThreadCpu> threads_start;
    uint64_t fed_start = 0;
    bool first = true;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        if (first) {  // the CPU count starts with the first timed burst
            cpu_start = process_cpu_seconds();
            threads_start = lmx_bench::thread_cpu_now();
            fed_start = fed;
            first = false;
        }
        const auto begin = std::chrono::steady_clock::now();
        next = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        const uint64_t target = spectra(handle) + burst_frames;
        feed_all(handle, stream.data() + overhang, burst_bytes);
        while (spectra(handle) < target) std::this_thread::sleep_for(std::chrono::microseconds(100));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        fed += burst_bytes / 2;
    }
    std::this_thread::sleep_until(next);  // the last period's pause belongs to the stream too
    if (lmx_engine_drain(handle, 60000) != LMX_OK) state.SkipWithError(lmx_last_error());
    const double stream_seconds = static_cast<double>(fed - fed_start) / kRateHz;
    state.counters["cores"] = (process_cpu_seconds() - cpu_start) / stream_seconds;
    double bank_seconds = 0.0;
    for (const auto& [name, seconds] : lmx_bench::engine_cpu_seconds(threads_start, lmx_bench::thread_cpu_now())) {
        if (name.rfind("lmx-channels-", 0) == 0) bank_seconds += seconds;
    }
    state.counters["bank_cores"] = bank_seconds / stream_seconds;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (burst_bytes / 2)));
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(burst_bytes / 2) / kRateHz,
        benchmark::Counter::kIsRate);
    if (channels) {
        state.counters["channel_share"] =
            static_cast<double>(channel_samples(handle, 0) << kChannelLog2) / static_cast<double>(fed);
    }
    lmx_engine_destroy(handle);
}

void paced_cases(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 2}) {
        for (int channels : {0, 1}) b->Args({4096, threads, channels});
    }
}

}  // namespace

BENCHMARK(BM_PacedSpectrum)->Apply(paced_cases)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
