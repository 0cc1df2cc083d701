// The whole real-time chain, from feed to the mapping, beside its bound in
// the same run:
//   BM_EndToEnd (feed -> dispatcher -> FFT workers -> Aggregator: detector,
//   traces, persistence, spectrogram, publications), timed until the display
//   has taken every frame, then drained untimed; 1024 display points, 50 %
//   overlap, 1, 2 or 4 FFT threads;
//   BM_PowerStageFrames, the same frames through one PowerStage on one
//   thread with nothing around it;
//   BM_DisplayFrames, the display thread's share alone: the Aggregator on
//   one thread, fed a batch of those frames' spectra over and over, with
//   its publications;
//   BM_EndToEndWith, BM_EndToEnd at 4096 with zero span (RBW 1 Hz or
//   rate/4), the IF power trigger, or the channel bank's eight channels on
//   (1 or 2 FFT threads), timed through the drain.
// All report input samples per second (items_per_second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/chain_geometry.h"
#include "engine/iq_ring.h"
#include "bench/bench_inputs.h"
#include "bench/thread_cpu.h"
#include "lumetra_dsp.h"
#include "platform/platform.h"
#include "shm/shm_publisher.h"
#include "spectrum/power_stage.h"
#include "spectrum/traces.h"
#include "sweep/aggregator.h"

namespace {

constexpr double kRateHz = 20e6;
constexpr uint32_t kPublishHz = 30;
constexpr uint64_t kTargetSamples = 32u << 20;  // input per iteration, about
constexpr uint32_t kChunkBytes = 1u << 20;

lmx_config chain_config(uint32_t fft_size, uint32_t threads) {
    return lmx_bench::streaming_config(fft_size, threads, kRateHz, 0.05, kPublishHz);
}

// Frames per iteration: whole display periods, so that the last frame of an
// iteration completes one and the drain does not wait for the stall timeout.
uint64_t frames_per_iteration(const lmx::ChainGeometry& g) {
    const double per_period = std::max(1.0, std::round(kRateHz / (double(g.hop) * kPublishHz)));
    const double periods = std::max(1.0, std::round(double(kTargetSamples) / g.hop / per_period));
    return static_cast<uint64_t>(per_period * periods);
}

// A tone in noise, enough for `frames` hops plus one frame.
std::vector<int8_t> stream_bytes(const lmx::ChainGeometry& g, uint64_t frames) {
    return lmx_bench::tone_in_noise(frames * g.hop + g.fft_size);
}

void BM_PowerStageFrames(benchmark::State& state) {
    const lmx_config config = chain_config(static_cast<uint32_t>(state.range(0)), 1);
    const lmx::ChainGeometry g = lmx::chain_geometry(config);
    const uint64_t frames = frames_per_iteration(g);
    const auto stream = stream_bytes(g, frames);
    lmx::PowerStage stage(g.fft_size, config.window, config.kaiser_beta);
    std::vector<float> out(g.fft_size);
    const lmx::CorrectionRecord neutral = lmx::neutral_correction(false);
    for (auto _ : state) {
        for (uint64_t m = 0; m < frames; ++m) stage.run_iq8(stream.data() + m * g.hop_bytes(), neutral, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames * g.hop));
}

void BM_DisplayFrames(benchmark::State& state) {
    const lmx_config config = chain_config(static_cast<uint32_t>(state.range(0)), 1);
    const lmx::ChainGeometry g = lmx::chain_geometry(config);
    const uint64_t frames = frames_per_iteration(g);
    const uint32_t batch = g.batch;
    // As many spectra as a worker's three batch slots hold, taken in turn,
    // so that each batch's spectra come from beyond the core's own caches as
    // they do from a worker.
    constexpr uint32_t kSlots = 3;
    const auto stream = stream_bytes(g, kSlots * batch);
    lmx::PowerStage stage(g.fft_size, config.window, config.kaiser_beta);
    std::vector<float> spectra(uint64_t{kSlots} * batch * g.fft_size);
    const lmx::CorrectionRecord neutral = lmx::neutral_correction(false);
    for (uint32_t m = 0; m < kSlots * batch; ++m) {
        stage.run_iq8(stream.data() + m * g.hop_bytes(), neutral, spectra.data() + uint64_t{m} * g.fft_size);
    }

    const std::string name = "lmx_bench_display_" + std::to_string(getpid()) + "_" + std::to_string(g.fft_size);
    std::unique_ptr<lmx::ShmPublisher> publisher;
    lmx::IqRing ring;
    if (lmx::ShmPublisher::create(name.c_str(), publisher) != LMX_OK || !ring.allocate(8u << 20)) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    const int64_t tps = lmx::platform::perf_frequency();
    lmx::Aggregator display(*publisher, ring, lmx::realtime_display_geometry(config, g, tps),
                            lmx::default_traces(config.detector), 0, lmx::platform::perf_counter());
    for (auto _ : state) {
        for (uint64_t done = 0, slot = 0; done < frames; done += batch, slot = (slot + 1) % kSlots) {
            const uint64_t count = std::min<uint64_t>(batch, frames - done);
            const float* first = spectra.data() + slot * batch * g.fft_size;
            for (uint64_t m = 0; m < count; ++m) {
                display.frame(lmx::FrameRecord{first + m * g.fft_size, 0, 0, 80, (done + m) * g.hop});
            }
            display.keep_latest_spectrum(first + (count - 1) * g.fft_size);
            const int64_t now = lmx::platform::perf_counter();
            if (display.publish_due(now, 0)) display.publish(now);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames * g.hop));
}

void feed_all(lmx_engine* handle, const int8_t* bytes, uint64_t n) {
    for (uint64_t at = 0; at < n; at += kChunkBytes) {
        lmx_engine_feed(handle, bytes + at, static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, n - at)));
    }
}

// What BM_EndToEndWith arms on the engine before it starts (argument 2).
enum class Extra { none = 0, zero_span_narrowest = 1, zero_span_widest = 2, if_power = 3, channels = 4 };

int32_t arm(lmx_engine* handle, Extra extra) {
    lmx_zero_span zs{};
    zs.struct_size = sizeof zs;
    zs.on = 1;
    zs.offset_hz = 1.234e6;
    zs.point_s = 1e-4;
    zs.detector = LMX_ZS_PEAK;
    lmx_trigger_ex trigger{};
    trigger.struct_size = sizeof trigger;
    trigger.mode = LMX_TRIG_IF_POWER;
    trigger.level_dbfs = -20.0f;  // the stream's tone stands at about -6.5 dBFS
    trigger.hysteresis_db = 3.0f;
    switch (extra) {
        case Extra::zero_span_narrowest: zs.rbw_hz = 1.0; return lmx_engine_set_zero_span(handle, &zs);
        case Extra::zero_span_widest: zs.rbw_hz = kRateHz / 4; return lmx_engine_set_zero_span(handle, &zs);
        case Extra::if_power: return lmx_engine_set_trigger_ex(handle, &trigger);
        case Extra::channels: return lmx_bench::set_typical_channels(handle, kRateHz);
        default: return LMX_OK;
    }
}

// Where an iteration's time ends: once the display has taken every frame
// (what the chain's threads can do; the drain after it waits for the last
// publication, which keeps the display rate and so may come up to two
// display periods later), or once the drain returns (everything published,
// consumer B's work included).
enum class Timing { until_taken, through_drain };

double seconds_since(int64_t start) {
    return double(lmx::platform::perf_counter() - start) / double(lmx::platform::perf_frequency());
}

void wait_until_taken(lmx_engine* handle, uint64_t frames) {
    lmx_stats stats{};
    for (;;) {
        lmx_engine_stats(handle, &stats);
        if (stats.spectra >= frames) return;
        usleep(100);
    }
}

// CPU time per frame of the stream in microseconds, over the whole run
// (the untimed drains too): consumer A ("a_us"), the dispatcher
// ("dispatch_us") and the FFT workers together ("fft_us", which is also a
// worker's time per frame of its own: each frame is one worker's).
void report_cpu_per_frame(benchmark::State& state, const std::map<std::string, double>& cpu, uint64_t frames) {
    double fft = 0.0;
    for (const auto& [name, seconds] : cpu) {
        if (name.rfind("lmx-fft-", 0) == 0) fft += seconds;
    }
    auto per_frame = [&](double seconds) { return seconds * 1e6 / static_cast<double>(frames); };
    const auto of = [&](const char* name) { const auto it = cpu.find(name); return it == cpu.end() ? 0.0 : it->second; };
    state.counters["a_us"] = per_frame(of("lmx-display"));
    state.counters["dispatch_us"] = per_frame(of("lmx-dispatch"));
    state.counters["fft_us"] = per_frame(fft);
}

void run_end_to_end(benchmark::State& state, Extra extra, Timing timing) {
    const lmx_config config = chain_config(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    const lmx::ChainGeometry g = lmx::chain_geometry(config);
    const uint64_t frames = frames_per_iteration(g);
    const auto stream = stream_bytes(g, frames);
    const std::string name = "lmx_bench_e2e_" + std::to_string(getpid()) + "_" + std::to_string(config.fft_size) + "_" +
                             std::to_string(config.fft_threads);
    lmx_engine* handle = lmx_engine_create(name.c_str(), 0);
    if (handle == nullptr) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    if (lmx_engine_configure(handle, &config, 0) != LMX_OK || arm(handle, extra) != LMX_OK ||
        lmx_engine_start(handle) != LMX_OK) {
        state.SkipWithError(lmx_last_error());
        lmx_engine_destroy(handle);
        return;
    }
    // The part of a frame past its hop: with it in the ring, every iteration
    // gives exactly `frames` frames.
    const uint64_t overhang = g.frame_bytes() - g.hop_bytes();
    feed_all(handle, stream.data(), overhang);
    const uint64_t per_iteration = frames * g.hop_bytes();
    uint64_t taken = 0;
    const auto cpu_before = lmx_bench::thread_cpu_now();
    for (auto _ : state) {
        const int64_t start = lmx::platform::perf_counter();
        feed_all(handle, stream.data() + overhang, per_iteration);
        if (timing == Timing::until_taken) {
            taken += frames;
            wait_until_taken(handle, taken);
            state.SetIterationTime(seconds_since(start));
        }
        if (lmx_engine_drain(handle, 60000) != LMX_OK) state.SkipWithError(lmx_last_error());
        if (timing == Timing::through_drain) state.SetIterationTime(seconds_since(start));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames * g.hop));
    report_cpu_per_frame(state, lmx_bench::engine_cpu_seconds(cpu_before, lmx_bench::thread_cpu_now()),
                         state.iterations() * frames);
    lmx_stats stats{};
    lmx_engine_stats(handle, &stats);
    state.counters["spectra"] = benchmark::Counter(static_cast<double>(stats.spectra), benchmark::Counter::kAvgIterations);
    lmx_engine_destroy(handle);
}

void BM_EndToEnd(benchmark::State& state) { run_end_to_end(state, Extra::none, Timing::until_taken); }

// The same chain with zero span (narrowest or widest RBW), the IF power trigger or eight channels on.
void BM_EndToEndWith(benchmark::State& state) {
    run_end_to_end(state, static_cast<Extra>(state.range(2)), Timing::through_drain);
}

void frame_sizes(benchmark::internal::Benchmark* b) {
    for (int n : {1024, 4096, 65536}) b->Arg(n);
}

void sizes_and_threads(benchmark::internal::Benchmark* b) {
    for (int n : {1024, 4096, 65536}) {
        for (int threads : {1, 2, 4}) b->Args({n, threads});
    }
}

}  // namespace

BENCHMARK(BM_PowerStageFrames)->Apply(frame_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayFrames)->Apply(frame_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEnd)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EndToEndWith)
    ->Args({4096, 1, 1})
    ->Args({4096, 1, 2})
    ->Args({4096, 1, 3})
    ->Args({4096, 1, 4})
    ->Args({4096, 2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
