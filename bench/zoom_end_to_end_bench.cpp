// A zoomed engine end to end: feed -> dispatcher (corrections, flags, the
// whole zoom chain with its frame cutter) -> one FFT worker -> Aggregator
// -> mapping, then drain, with zoom_log2 = 12 at 20 MS/s. Reported in input
// samples per second; the goal is at least 4x real time (80 MS/s), the
// bound being the stream's own rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "lumetra_dsp.h"

namespace {

constexpr double kRateHz = 20e6;
constexpr uint64_t kSamplesPerIteration = 16u << 20;
constexpr uint32_t kChunkBytes = 1u << 20;

void BM_EndToEndZoom(benchmark::State& state) {
    lmx_config config = lmx_bench::streaming_config(static_cast<uint32_t>(state.range(1)), 1, kRateHz, 0.05, 30);
    config.zoom_log2 = static_cast<uint32_t>(state.range(0));
    config.zoom_offset_hz = 1.234e6;
    config.dc_mode = static_cast<uint32_t>(state.range(2));
    config.dc_tau_s = 0.1;
    const std::string name = "lmx_bench_zoom_" + std::to_string(getpid()) + "_" + std::to_string(state.range(0));
    lmx_engine* handle = lmx_engine_create(name.c_str(), 0);
    if (handle == nullptr || lmx_engine_configure(handle, &config, 0) != LMX_OK || lmx_engine_start(handle) != LMX_OK) {
        state.SkipWithError(lmx_last_error());
        lmx_engine_destroy(handle);
        return;
    }
    const auto stream = lmx_bench::noise_iq(kSamplesPerIteration);
    for (auto _ : state) {
        for (uint64_t at = 0; at < stream.size(); at += kChunkBytes) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, stream.size() - at));
            lmx_engine_feed(handle, stream.data() + at, n);
        }
        if (lmx_engine_drain(handle, 60000) != LMX_OK) state.SkipWithError(lmx_last_error());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamplesPerIteration));
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSamplesPerIteration) / kRateHz,
                           benchmark::Counter::kIsRate);
    lmx_stats stats{};
    lmx_engine_stats(handle, &stats);
    state.counters["spectra"] = benchmark::Counter(static_cast<double>(stats.spectra), benchmark::Counter::kAvgIterations);
    lmx_engine_destroy(handle);
}

}  // namespace

// (zoom_log2, fft_size, dc_mode): the deepest zoom, plainly and with tracked DC
// (the estimator's moments on every hop); a shallow one for comparison.
BENCHMARK(BM_EndToEndZoom)
    ->Args({12, 1024, LMX_DC_OFF})
    ->Args({12, 1024, LMX_DC_TRACK})
    ->Args({1, 4096, LMX_DC_OFF})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
