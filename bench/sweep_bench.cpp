// Swept mode: sweep blocks through the whole swept display (clip meter, step
// lookup, transform, level correction, kept bins onto points, traces, the
// per-sweep row) beside the bound, one PowerStage per block on the same
// bytes; and a 100,001-point plan, whose stitching and publication per sweep
// is the whole sweep minus its transforms, beside a vector copy of the
// sweep's published points. The display's own part of that plan (what it
// does with the points it is handed, and at the end of a sweep) is timed on
// a recording of what the chain handed it.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "engine/iq_ring.h"
#include "lumetra_dsp.h"
#include "shm/shm_publisher.h"
#include "spectrum/power_stage.h"
#include "spectrum/traces.h"
#include "sweep/sweep_chain.h"
#include "sweep/swept_aggregator.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kHeaderBytes = 16;

// A single-pass plan of `steps` steps 900 kHz apart at 2.4 MS/s, kept
// sub-bands 100 kHz .. 1 MHz either side, points `point_hz` apart over the span.
struct BenchPlan {
    std::vector<uint64_t> headers;
    std::vector<double> rf, edge;
    std::vector<float> level, edge_level;
    std::vector<uint8_t> pass, untrusted;
    lmx_sweep plan{};

    BenchPlan(uint32_t fft_size, uint32_t steps, double point_hz, uint32_t n_points) {
        for (uint32_t s = 0; s < steps; ++s) {
            headers.push_back(5000 + s);
            rf.push_back(400e6 + 900e3 * s);
        }
        edge.assign(steps, std::numeric_limits<double>::infinity());
        level.assign(steps, 0.0f);
        edge_level.assign(steps, 0.0f);
        pass.assign(steps, 0);
        untrusted.assign(steps, 0);
        lmx_sweep& p = plan;
        p.struct_size = sizeof(lmx_sweep);
        p.n_steps = steps;
        p.step_header_hz = headers.data();
        p.step_rf_hz = rf.data();
        p.step_level_db = level.data();
        p.step_pass = pass.data();
        p.step_untrusted = untrusted.data();
        p.step_edge_hz = edge.data();
        p.step_edge_level_db = edge_level.data();
        p.sample_rate_hz = 2.4e6;
        p.clean_inner_hz = 100e3;
        p.clean_outer_hz = 1e6;
        p.fft_size = fft_size;
        p.window = LMX_WIN_BLACKMAN_HARRIS;
        p.n_points = n_points;
        p.points_start_hz = 400e6 - 1e6;
        p.points_step_hz = point_hz;
        p.detector = LMX_DET_PEAK;
        p.block_bytes = kHeaderBytes + 2 * fft_size;
        p.header_bytes = kHeaderBytes;
        p.display_points = 1024;
        p.publish_hz = 30;
        p.persist_range_db = 100.0f;
    }

    // One sweep of blocks of int8 noise, each with its step's header.
    std::vector<uint8_t> sweep_blocks() const {
        const auto noise = lmx_bench::noise_iq(plan.fft_size);
        std::vector<uint8_t> all(std::size_t{plan.block_bytes} * plan.n_steps);
        for (uint32_t s = 0; s < plan.n_steps; ++s) {
            uint8_t* b = all.data() + std::size_t{s} * plan.block_bytes;
            b[0] = b[1] = 0x7F;
            std::memcpy(b + 2, &headers[s], 8);
            std::memcpy(b + kHeaderBytes, noise.data(), noise.size());
        }
        return all;
    }
};

class Display {
public:
    explicit Display(const lmx_sweep& plan) {
        const std::string name = "lmx-sweep-bench-" + std::to_string(lmx::platform::current_process_id());
        lmx::ShmPublisher::create(name.c_str(), publisher_);
        ring_.allocate(1 << 20);
        lmx_traces traces = lmx::default_traces(LMX_DET_PEAK);
        traces.traces[1] = lmx_trace_entry{LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 10, 0};
        display_ = std::make_unique<lmx::SweptAggregator>(*publisher_, ring_, plan, traces, 1, 1000000000, 0);
    }
    lmx::SweptAggregator& operator*() { return *display_; }

private:
    std::unique_ptr<lmx::ShmPublisher> publisher_;
    lmx::IqRing ring_;
    std::unique_ptr<lmx::SweptAggregator> display_;
};

void set_block_counters(benchmark::State& state, const lmx_sweep& plan) {
    state.SetItemsProcessed(state.iterations() * plan.n_steps * plan.fft_size);  // transformed samples
}

// Coverage of 16 steps with `bins_per_point` bins a point.
BenchPlan block_plan(uint32_t fft_size, uint32_t bins_per_point = 1) {
    const double point = bins_per_point * 2.4e6 / fft_size;
    return BenchPlan(fft_size, 16, point, static_cast<uint32_t>((16 * 900e3 + 2e6) / point));
}

// The bound: one PowerStage per block over the same bytes.
void run_power_stages(benchmark::State& state, const lmx_sweep& plan) {
    lmx::PowerStage stage(plan.fft_size, LMX_WIN_BLACKMAN_HARRIS, 0.0);
    const std::vector<uint8_t> blocks = BenchPlan(plan.fft_size, plan.n_steps, 1.0, 1).sweep_blocks();
    std::vector<float> out(plan.fft_size);
    const lmx::CorrectionRecord neutral = lmx::neutral_correction(false);
    for (auto _ : state) {
        for (uint32_t s = 0; s < plan.n_steps; ++s) {
            const auto* iq = reinterpret_cast<const int8_t*>(blocks.data() + std::size_t{s} * plan.block_bytes +
                                                             kHeaderBytes);
            stage.run_iq8(iq, neutral, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    set_block_counters(state, plan);
}

void run_sweeps(benchmark::State& state, const BenchPlan& bench, bool publish) {
    const lmx_sweep& plan = bench.plan;
    const std::vector<uint8_t> blocks = bench.sweep_blocks();
    Display display(plan);
    int64_t now = 0;
    for (auto _ : state) {
        for (uint32_t s = 0; s < plan.n_steps; ++s)
            (*display).block(blocks.data() + std::size_t{s} * plan.block_bytes, 0, s);
        if (publish) (*display).publish(now += 1000);
        benchmark::ClobberMemory();
    }
    set_block_counters(state, plan);
}

void BM_SweepBlocksPowerStage(benchmark::State& state) {
    run_power_stages(state, block_plan(static_cast<uint32_t>(state.range(0))).plan);
}

void BM_SweepBlocksSweptChain(benchmark::State& state) {
    run_sweeps(state, block_plan(static_cast<uint32_t>(state.range(0))), false);
}

// The same with 16 bins a point, as a wide span on fewer points has.
void BM_SweepBlocksSweptChain16BinsAPoint(benchmark::State& state) {
    run_sweeps(state, block_plan(static_cast<uint32_t>(state.range(0)), 16), false);
}

// 100,001 points of 600 Hz over 67 steps (about one bin a point at 4096).
BenchPlan big_plan() { return BenchPlan(4096, 67, 600.0, 100001); }

void BM_Sweep100kTransforms(benchmark::State& state) { run_power_stages(state, big_plan().plan); }

void BM_Sweep100kWholeSweepAndPublication(benchmark::State& state) { run_sweeps(state, big_plan(), true); }

// What a chain hands its display over one sweep, kept to be handed again:
// per step, the step and the runs of points it made final.
class RecordedSweep final : public lmx::SweepSink {
public:
    explicit RecordedSweep(const BenchPlan& bench) {
        const std::vector<uint8_t> blocks = bench.sweep_blocks();
        lmx::SweepChain chain(bench.plan, lmx::SweepMode::progressive, lmx::kAllPointKinds);
        for (uint32_t s = 0; s < bench.plan.n_steps; ++s)
            chain.block(blocks.data() + std::size_t{s} * bench.plan.block_bytes, this);
    }

    // Every call up to (not with) end_sweep.
    void points_to(lmx::SweepSink& sink) const {
        sink.begin_sweep(first_step_);
        for (const Call& call : calls_) {
            if (call.run.count == 0) {
                sink.step(call.step);
                continue;
            }
            lmx::PointRun run = call.run;
            for (uint32_t k = 0; k < lmx::kPointKinds; ++k) run.v[k] = values_[k].data() + call.at;
            sink.points(run);
        }
    }
    uint32_t missing_steps() const { return missing_; }

    void begin_sweep(uint32_t first_step) override { first_step_ = first_step; }
    void step(uint32_t step) override { calls_.push_back({step, {}, 0}); }
    void point(uint32_t j, const lmx::PointValues& values) override {
        points(lmx::PointRun{j, 1, {&values.v[0], &values.v[1], &values.v[2], &values.v[3]}});
    }
    void points(const lmx::PointRun& run) override {
        calls_.push_back({0, run, values_[0].size()});
        for (uint32_t k = 0; k < lmx::kPointKinds; ++k) values_[k].insert(values_[k].end(), run.v[k], run.v[k] + run.count);
    }
    void end_sweep(uint32_t missing_steps) override { missing_ = missing_steps; }

private:
    struct Call {
        uint32_t step;
        lmx::PointRun run;  // count 0: a step
        std::size_t at;     // its values in values_
    };
    uint32_t first_step_ = 0;
    uint32_t missing_ = 0;
    std::vector<Call> calls_;
    std::vector<double> values_[lmx::kPointKinds];
};

// The display's part of one recorded sweep per iteration: the points of every
// step (untimed without `with_points`), the end of the sweep (row,
// persistence, spectrogram, bookkeeping) and the publication.
void run_display_side(benchmark::State& state, bool with_points) {
    const BenchPlan bench = big_plan();
    const RecordedSweep sweep(bench);
    Display display(bench.plan);
    int64_t now = 0;
    for (auto _ : state) {
        if (!with_points) state.PauseTiming();
        sweep.points_to(*display);
        if (!with_points) state.ResumeTiming();
        (*display).end_sweep(sweep.missing_steps());
        (*display).publish(now += 1000);
        benchmark::ClobberMemory();
    }
}

void BM_Sweep100kDisplaySide(benchmark::State& state) { run_display_side(state, true); }

void BM_Sweep100kSweepEndAndPublication(benchmark::State& state) { run_display_side(state, false); }

// The bound: a 256-bit copy of the sweep slot's six traces of 100,001 points.
void BM_Sweep100kPointsCopy(benchmark::State& state) {
    constexpr std::size_t kFloats = 6 * 100008;
    std::vector<float> from(kFloats, -50.0f);
    std::vector<float> to(kFloats);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kFloats; i += 8) _mm256_storeu_ps(to.data() + i, _mm256_loadu_ps(from.data() + i));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void block_sizes(benchmark::internal::Benchmark* b) { b->Arg(4096)->Arg(16384)->Unit(benchmark::kMicrosecond); }

BENCHMARK(BM_SweepBlocksPowerStage)->Apply(block_sizes);
BENCHMARK(BM_SweepBlocksSweptChain)->Apply(block_sizes);
BENCHMARK(BM_SweepBlocksSweptChain16BinsAPoint)->Apply(block_sizes);
BENCHMARK(BM_Sweep100kTransforms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sweep100kWholeSweepAndPublication)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sweep100kDisplaySide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sweep100kSweepEndAndPublication)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sweep100kPointsCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
