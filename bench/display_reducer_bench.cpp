// reducer_add_frame on a full 65,536-bin frame beside a plain copy of the
// frame (the memory-bound floor of any pass over it).
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/display_reducer.h"
#include "spectrum/traces.h"

namespace {

constexpr uint32_t kBins = 65536;
constexpr uint32_t kPoints = 4096;
constexpr uint32_t kFramesPerPeriod = 64;  // e.g. 61 MS/s, hop 32768, 30 publications per second

std::vector<float> frame_powers() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> exponent(-14.0, 0.0);
    std::vector<float> v(kBins);
    for (auto& x : v) x = static_cast<float>(std::pow(10.0, exponent(rng)));
    return v;
}

void set_frame_bytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * int64_t{kBins} * int64_t{sizeof(float)});
}

// The bound: copying the frame once with 256-bit loads and stores.
void BM_FrameCopy(benchmark::State& state) {
    const auto frame = frame_powers();
    std::vector<float> copy(kBins);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBins; i += 8) _mm256_storeu_ps(copy.data() + i, _mm256_loadu_ps(frame.data() + i));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state);
}

// The same copy by the C library's memcpy, for reference.
void BM_FrameMemcpy(benchmark::State& state) {
    const auto frame = frame_powers();
    std::vector<float> copy(kBins);
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), kBins * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state);
}

void run_reducer(benchmark::State& state, const lmx_traces& traces) {
    const auto frame = frame_powers();
    lmx::DisplayReducer reducer(lmx::ReducerGeometry{kBins, 0, kBins, kPoints, kFramesPerPeriod, 32768 / 61.44e6},
                                traces);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reducer.reducer_add_frame(frame.data()));
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state);
}

// The default display: one writing trace with the peak detector, power domain.
void BM_ReducerAddFrameOnePeak(benchmark::State& state) { run_reducer(state, lmx::default_traces(LMX_DET_PEAK)); }

// All six traces on, every accumulator kept. Argument 0: power domain, no
// video filter; 1: log domain with the video filter, the heaviest frame
// (two logarithm-class conversions per bin).
void BM_ReducerAddFrameSixTraces(benchmark::State& state) {
    const bool heaviest = state.range(0) != 0;
    lmx_traces traces = lmx::default_traces(LMX_DET_PEAK);
    traces.avg_type = heaviest ? LMX_AVG_LOG : LMX_AVG_POWER;
    traces.vbw_hz = heaviest ? 300.0 : 0.0;
    traces.traces[1] = lmx_trace_entry{LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 10, 0};
    traces.traces[2] = lmx_trace_entry{LMX_TRACE_MIN_HOLD, LMX_DET_MIN, 10, 0};
    traces.traces[3] = lmx_trace_entry{LMX_TRACE_AVERAGE, LMX_DET_AVERAGE, 10, 0};
    traces.traces[4] = lmx_trace_entry{LMX_TRACE_WRITE, LMX_DET_RMS, 10, 0};
    traces.traces[5] = lmx_trace_entry{LMX_TRACE_AVERAGE, LMX_DET_SAMPLE, 10, 0};
    run_reducer(state, traces);
}

BENCHMARK(BM_FrameCopy);
BENCHMARK(BM_FrameMemcpy);
BENCHMARK(BM_ReducerAddFrameOnePeak);
BENCHMARK(BM_ReducerAddFrameSixTraces)->Arg(0)->Arg(1);

}  // namespace
