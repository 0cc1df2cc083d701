// The estimator's per-frame update (tracked DC and adaptive I/Q: moments of
// the frame's new hop, the updates and the record) beside the frame's
// run_iq8 with the record it forms, in the same run. Goal: the update costs
// at most 0.1x the transform.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_inputs.h"
#include "spectrum/correction.h"
#include "spectrum/power_stage.h"

namespace {

lmx::CorrectionCoefficients tracking_everything(uint32_t hop) {
    lmx_config c = lmx_test::valid_config();
    c.dc_mode = LMX_DC_TRACK;
    c.iq_mode = LMX_IQ_ADAPTIVE;
    return lmx::correction_coefficients(c, hop);
}

void BM_CorrectionForFrame(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const uint32_t hop = n / 2;
    const auto iq = lmx_bench::noise_iq(n);
    const lmx::CorrectionCoefficients k = tracking_everything(hop);
    lmx::CorrectionStats stats;
    for (auto _ : state) {
        lmx::CorrectionRecord record = lmx::correction_for_frame(stats, iq.data(), hop, k);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());  // frames
}

// The bound: one frame's transform with the record the estimator gives.
void BM_RunIq8WithTrackedRecord(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const auto iq = lmx_bench::noise_iq(n);
    lmx::PowerStage stage(n, LMX_WIN_BLACKMAN_HARRIS, 0.0);
    std::vector<float> out(n);
    const lmx::CorrectionRecord record{0.01f, -0.02f, -0.05f, 1.02f, false};
    for (auto _ : state) {
        stage.run_iq8(iq.data(), record, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());  // frames
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {1024, 4096, 65536}) b->Arg(n);
}

BENCHMARK(BM_CorrectionForFrame)->Apply(sizes);
BENCHMARK(BM_RunIq8WithTrackedRecord)->Apply(sizes);

}  // namespace
