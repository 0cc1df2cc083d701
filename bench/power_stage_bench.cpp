// Power stage per frame beside the bare PFFFT transform of the same length,
// and fast_db beside the C library's log10f.
#include <benchmark/benchmark.h>

#include "bench/bench_inputs.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "pffft.h"
#include "spectrum/fast_db.h"
#include "spectrum/power_stage.h"

namespace {

using lmx_bench::noise_iq;

// Shared by the bare transform and both stage benchmarks, so their items per second compare
// directly at the same n. Called after the timing loop, when iterations() holds the final count.
void set_frame_counters(benchmark::State& state, int64_t n) {
    state.SetItemsProcessed(state.iterations() * n);  // complex samples
}

// The bound: PFFFT's ordered forward transform alone, on aligned buffers.
void BM_PffftForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    PFFFT_Setup* setup = pffft_new_setup(n, PFFFT_COMPLEX);
    auto* in = static_cast<float*>(pffft_aligned_malloc(2 * sizeof(float) * n));
    auto* out = static_cast<float*>(pffft_aligned_malloc(2 * sizeof(float) * n));
    auto* work = static_cast<float*>(pffft_aligned_malloc(2 * sizeof(float) * n));
    const auto iq = noise_iq(n);
    // Maps int8 onto [-1, 1): -128 becomes -1.0 and 127 about 0.992. This happens before the loop,
    // so the bound excludes the conversion, while the stage is handed the raw int8 samples.
    for (int v = 0; v < 2 * n; ++v) in[v] = iq[v] / 128.0f;
    for (auto _ : state) {
        pffft_transform_ordered(setup, in, out, work, PFFFT_FORWARD);
        // Makes the output count as read and memory as changed, so the compiler cannot drop or
        // hoist the repeated transform of an unchanging input.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, n);
    pffft_aligned_free(work);
    pffft_aligned_free(out);
    pffft_aligned_free(in);
    pffft_destroy_setup(setup);
}

void run_stage(benchmark::State& state, const lmx::CorrectionRecord& correction) {
    const auto n = static_cast<uint32_t>(state.range(0));
    // Built once outside the loop, so set-up cost stays out of the per-frame time.
    lmx::PowerStage stage(n, LMX_WIN_BLACKMAN_HARRIS, 0.0);
    const auto iq = noise_iq(n);
    std::vector<float> out(n);
    for (auto _ : state) {
        stage.run_iq8(iq.data(), correction, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, n);
}

// Uncorrected frames: DC given, gain 1, cross 0.
void BM_PowerStageRunIq8(benchmark::State& state) { run_stage(state, lmx::neutral_correction(false)); }

// The heaviest frame: its own mean measured, then gain and cross applied.
void BM_PowerStageRunIq8Corrected(benchmark::State& state) {
    run_stage(state, lmx::CorrectionRecord{0.0f, 0.0f, -0.05f, 1.02f, true});
}

constexpr int64_t kFrameSizes[] = {1024, 4096, 16384, 65536};

void frame_sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : kFrameSizes) b->Arg(n);
}

BENCHMARK(BM_PffftForward)->Apply(frame_sizes);
BENCHMARK(BM_PowerStageRunIq8)->Apply(frame_sizes);
BENCHMARK(BM_PowerStageRunIq8Corrected)->Apply(frame_sizes);

// Draws the exponent, not the power, uniformly, which spreads the values evenly in decibels from
// -140 to 0: an exponent of -3.5 gives about 3.16e-4, or -35 dB. No value is zero, so the
// logarithm stays finite. The fixed seed gives both logarithm benchmarks identical input.
std::vector<float> display_powers(std::size_t n) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> exponent(-14.0, 0.0);
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(std::pow(10.0, exponent(rng)));
    return v;
}

constexpr std::size_t kDbPoints = 4096;

// The bound: a plain loop of the C library's logarithm.
void BM_Log10fLoop(benchmark::State& state) {
    const auto in = display_powers(kDbPoints);
    std::vector<float> out(kDbPoints);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kDbPoints; ++i) out[i] = 10.0f * std::log10(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDbPoints);
}

void BM_FastDbArray(benchmark::State& state) {
    const auto in = display_powers(kDbPoints);
    std::vector<float> out(kDbPoints);
    for (auto _ : state) {
        lmx::fast_db_array(in.data(), out.data(), kDbPoints);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDbPoints);
    // Checks the last iteration's output after timing has ended, against a double-precision
    // logarithm, so the reference adds no single-precision error of its own.
    double worst = 0.0;
    for (std::size_t i = 0; i < kDbPoints; ++i)
        worst = std::max(worst, std::abs(out[i] - 10.0 * std::log10(static_cast<double>(in[i]))));
    state.counters["max_error_db"] = worst;
}

BENCHMARK(BM_Log10fLoop);
BENCHMARK(BM_FastDbArray);

}  // namespace
