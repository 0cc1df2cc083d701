// The whole engine with everything on (bench/everything_engine.h): the
// built-in scene at 20 MS/s, 4096 points, 4 FFT threads, zero span with a
// video trigger, the gate, eight channels, FM broadcast listening with RDS,
// a history ring and a continuous recording to a file. The bound is real
// time, 20 MS/s; every run also reads what was lost (bench/loss_watch.h) and
// is labelled "LOST DATA" when anything was.
//   BM_EverythingOn/8: fed as fast as the engine takes it. x_real_time is
//   the throughput over 20 MS/s (goal: at least 3); lost counts every lost
//   piece; cores_<thread> is each engine thread's CPU time over the wall
//   time, share_<thread> its share of the engine's CPU time. /K: the same
//   with everything but feature K (kFeatureNames; 7: every feature off).
//   BM_EverythingOnPaced/F: fed at F times real time, paced, for 4 s of
//   stream a pass: whether the engine keeps up at F without losing anything.
//   BM_FeatureCost/K: everything on, and everything but feature K
//   (kFeatureNames; 7: every feature off), each a fresh engine fed the scene
//   in turn in every iteration; with_over_without is the throughput with
//   over that without, cores_at_1x_* the engine's CPU time per second of
//   stream (what each costs in cores at real time).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench/everything_engine.h"
#include "bench/loss_watch.h"
#include "bench/scene_feed.h"
#include "bench/scene_input.h"
#include "bench/thread_cpu.h"
#include "platform/platform.h"

namespace {

using lmx_bench::Features;

constexpr uint32_t kFftSize = 4096;
constexpr uint32_t kFftThreads = 4;
constexpr uint32_t kPieceBytes = 1u << 20;
constexpr uint32_t kPacedPieceBytes = 256u << 10;  // a receiver's transfer: 6.6 ms at 20 MS/s
constexpr double kRealTimeBytesPerSecond = 2.0 * lmx_bench::kSceneRateHz;

double seconds_since(int64_t t0) {
    return static_cast<double>(lmx::platform::perf_counter() - t0) / static_cast<double>(lmx::platform::perf_frequency());
}

std::string engine_name(const char* what) { return "lmx_bench_" + std::string(what) + "_" + std::to_string(getpid()); }

// Each loss kind as a counter, the label when anything was lost.
// `fed`: the bytes fed since the recording started. The input still short of
// a frame stays in the input ring until the stream stops, so a whole
// recording may end up to a frame before the feed.
void report_losses(benchmark::State& state, const std::string& label, const lmx_bench::Losses& l,
                   const lmx_record_status* recording, uint64_t fed) {
    state.counters["lost"] = static_cast<double>(l.total());
    state.counters["channel_gaps"] = static_cast<double>(l.channel_gap_blocks);
    state.counters["listen_gaps"] = static_cast<double>(l.listen_gap_blocks);
    state.counters["zs_skips"] = static_cast<double>(l.zero_span_skips);
    state.counters["gate_dropped"] = static_cast<double>(l.gate_dropped);
    state.counters["events"] = static_cast<double>(l.trigger_events);
    const bool recording_whole = recording == nullptr ||
                                 (recording->state == LMX_REC_FINISHED && recording->end_reason == LMX_REC_END_HOST &&
                                  fed - recording->bytes < 2 * uint64_t{kFftSize});
    if (recording != nullptr) state.counters["recording_short_by"] = static_cast<double>(fed - recording->bytes);
    state.SetLabel(l.total() > 0 || !recording_whole ? label + ", LOST DATA" : label);
}

void report_thread_cpu(benchmark::State& state, const std::map<std::string, double>& cpu, double wall_s) {
    double total = 0.0;
    for (const auto& [name, seconds] : cpu) total += seconds;
    for (const auto& [name, seconds] : cpu) {
        const std::string thread = name.substr(4);  // without "lmx-"
        state.counters["cores_" + thread] = seconds / wall_s;
        state.counters["share_" + thread] = total > 0.0 ? seconds / total : 0.0;
    }
    state.counters["cores_engine"] = total / wall_s;
}

// Runs the everything-on engine over `stream_bytes` per iteration, fed at
// `bytes_per_second` (0: as fast as it takes it), then drains.
void run_everything(benchmark::State& state, const std::string& label, const Features& features,
                    double bytes_per_second, uint64_t stream_bytes) {
    const auto& scene = lmx_bench::scene_iq();
    if (scene.empty()) {
        state.SkipWithError("the built-in scene could not be rendered (bench/write_scene.py)");
        return;
    }
    const std::string recording = lmx_bench::bench_path("everything") + ".iq";
    lmx_engine* handle =
        lmx_bench::everything_engine(engine_name("everything"), kFftSize, kFftThreads, features, recording);
    if (handle == nullptr) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    lmx_bench::LossWatch watch(handle);
    const uint32_t piece = bytes_per_second > 0.0 ? kPacedPieceBytes : kPieceBytes;
    uint64_t position = 0;
    double wall_s = 0.0;
    const auto cpu_before = lmx_bench::thread_cpu_now();
    for (auto _ : state) {
        const int64_t t0 = lmx::platform::perf_counter();
        if (!lmx_bench::feed_scene(handle, scene, stream_bytes, piece, bytes_per_second, position) ||
            lmx_engine_drain(handle, 60000) != LMX_OK) {
            state.SkipWithError(lmx_last_error());
            break;
        }
        wall_s += seconds_since(t0);
    }
    const auto cpu = lmx_bench::engine_cpu_seconds(cpu_before, lmx_bench::thread_cpu_now());
    const lmx_bench::Losses losses = watch.finish();
    lmx_record_status status{};
    if (features.recording) status = lmx_bench::finish_recording(handle);
    state.SetItemsProcessed(static_cast<int64_t>(position / 2));
    if (wall_s > 0.0) {
        state.counters["x_real_time"] = static_cast<double>(position) / kRealTimeBytesPerSecond / wall_s;
        report_thread_cpu(state, cpu, wall_s);
    }
    report_losses(state, label, losses, features.recording ? &status : nullptr, position);
    lmx_engine_destroy(handle);
    ::unlink(recording.c_str());
}

void BM_EverythingOn(benchmark::State& state) {
    run_everything(state, lmx_bench::features_label(state.range(0)), lmx_bench::features_for(state.range(0)), 0.0,
                   lmx_bench::scene_iq().size());
}

void BM_EverythingOnPaced(benchmark::State& state) {
    run_everything(state, lmx_bench::features_label(lmx_bench::kEverythingOn), Features::everything(), kRealTimeBytesPerSecond * static_cast<double>(state.range(0)),
                   4 * kRealTimeBytesPerSecond);
}

struct PassTotals {
    double seconds = 0.0;  // wall time to feed and drain
    double cpu_s = 0.0;    // CPU time of the engine's threads, until the channels and the writer caught up
    uint64_t lost = 0;
};

// One fresh engine with `features` takes the scene once and drains; false
// when that failed.
bool timed_pass(const Features& features, const std::vector<int8_t>& scene, PassTotals& totals) {
    const std::string recording = lmx_bench::bench_path("feature_cost") + ".iq";
    lmx_engine* handle = lmx_bench::everything_engine(engine_name("feature_cost"), kFftSize, kFftThreads, features,
                                                      recording);
    if (handle == nullptr) return false;
    bool fed = false;
    {
        lmx_bench::LossWatch watch(handle);
        const auto cpu_before = lmx_bench::thread_cpu_now();
        uint64_t position = 0;
        const int64_t t0 = lmx::platform::perf_counter();
        fed = lmx_bench::feed_scene(handle, scene, scene.size(), kPieceBytes, 0.0, position) &&
              lmx_engine_drain(handle, 60000) == LMX_OK;
        totals.seconds += seconds_since(t0);
        totals.lost += watch.finish().total();
        if (features.recording) lmx_bench::finish_recording(handle);
        for (const auto& [name, seconds] : lmx_bench::engine_cpu_seconds(cpu_before, lmx_bench::thread_cpu_now())) {
            totals.cpu_s += seconds;
        }
    }
    lmx_engine_destroy(handle);
    ::unlink(recording.c_str());
    return fed;
}

void BM_FeatureCost(benchmark::State& state) {
    const auto& scene = lmx_bench::scene_iq();
    if (scene.empty()) {
        state.SkipWithError("the built-in scene could not be rendered (bench/write_scene.py)");
        return;
    }
    state.SetLabel(lmx_bench::features_label(state.range(0)));
    const Features without = lmx_bench::features_for(state.range(0));
    PassTotals with_it;
    PassTotals without_it;
    bool with_first = true;
    for (auto _ : state) {
        // Alternating which engine goes first keeps an order effect out of the ratio.
        const double before = with_it.seconds;
        const bool ok = (!with_first || timed_pass(Features::everything(), scene, with_it)) &&
                        timed_pass(without, scene, without_it) &&
                        (with_first || timed_pass(Features::everything(), scene, with_it));
        with_first = !with_first;
        if (!ok) {
            state.SkipWithError(lmx_last_error());
            break;
        }
        state.SetIterationTime(with_it.seconds - before);
    }
    const double stream_s = static_cast<double>(state.iterations() * scene.size()) / kRealTimeBytesPerSecond;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * scene.size() / 2));
    if (with_it.seconds <= 0.0 || without_it.seconds <= 0.0) return;
    state.counters["with_over_without"] = without_it.seconds / with_it.seconds;
    state.counters["x_real_time_with"] = stream_s / with_it.seconds;
    state.counters["x_real_time_without"] = stream_s / without_it.seconds;
    // CPU time per second of stream: the feature's cost in cores at real time.
    state.counters["cores_at_1x_with"] = with_it.cpu_s / stream_s;
    state.counters["cores_at_1x_without"] = without_it.cpu_s / stream_s;
    state.counters["lost_with"] = static_cast<double>(with_it.lost);
    state.counters["lost_without"] = static_cast<double>(without_it.lost);
}

}  // namespace

BENCHMARK(BM_EverythingOn)->Arg(8)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_EverythingOnPaced)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FeatureCost)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
