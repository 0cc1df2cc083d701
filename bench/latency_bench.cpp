// Latency of the spectrum: from the feed of a frame's last sample to the
// publication of the spectrum that holds it, at 30 Hz publication, on the
// built-in scene fed at the receiver's rate (20 MS/s, paced in 256 KiB
// transfers), 4096 points, 4 FFT threads.
//   BM_PublicationLatency/0: the spectrum chain alone; /1: everything on
//   (bench/everything_engine.h).
// A frame's latency runs from the return of the feed that held its last
// sample to the time stamp (the trace slot's ticks, the platform's
// performance counter) of the first publication whose frame count includes
// it. median_ms and p99_ms are over every frame; newest_* over the newest
// frame of each publication only (the processing delay alone). Bounds from
// the display period P = 1/30 s: median at most P + 2 ms, 99th percentile at
// most 2 P; median_over_bound and p99_over_bound are the figures over their
// bounds (goal: at most 1), and the label says "GOAL MISSED" when either is
// over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/everything_engine.h"
#include "bench/scene_feed.h"
#include "bench/scene_input.h"
#include "engine/chain_geometry.h"
#include "engine/engine.h"
#include "lumetra_shm.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kFftSize = 4096;
constexpr uint32_t kFftThreads = 4;
constexpr uint32_t kPublishHz = 30;
constexpr uint32_t kTransferBytes = 256u << 10;
constexpr double kStreamSeconds = 6.0;

struct Publication {
    uint64_t spectra = 0;
    int64_t ticks = 0;
};

// Polls the mapping's newest trace slot and keeps each publication once
// (read with the sequence protocol: an even sequence word, the same after).
class PublicationLog {
public:
    explicit PublicationLog(uint8_t* base) : base_(base), thread_([this] { run(); }) {}
    ~PublicationLog() { stop(); }

    std::vector<Publication> stop() {
        if (thread_.joinable()) {
            stop_.store(true, std::memory_order_release);
            thread_.join();
        }
        return publications_;
    }

private:
    void run() {
        auto& header = *reinterpret_cast<lmx_shm_header*>(base_);
        while (!stop_.load(std::memory_order_acquire)) {
            const uint32_t slot = std::atomic_ref<uint32_t>(header.cur_trace).load(std::memory_order_acquire);
            auto& h = *reinterpret_cast<lmx_shm_slot_header*>(base_ + LMX_SHM_TRACE_OFFSET +
                                                               uint64_t{slot % LMX_SHM_TRACE_COUNT} * LMX_SHM_TRACE_STRIDE);
            const uint64_t seq = std::atomic_ref<uint64_t>(h.seq).load(std::memory_order_acquire);
            const Publication p{std::atomic_ref<uint64_t>(h.spectra).load(std::memory_order_relaxed),
                                static_cast<int64_t>(std::atomic_ref<uint64_t>(h.ticks).load(std::memory_order_relaxed))};
            std::atomic_thread_fence(std::memory_order_acquire);
            const bool whole = seq % 2 == 0 && std::atomic_ref<uint64_t>(h.seq).load(std::memory_order_relaxed) == seq;
            if (whole && p.spectra > 0 && (publications_.empty() || publications_.back().ticks != p.ticks)) {
                publications_.push_back(p);
            }
            lmx::platform::sleep_ms(1);
        }
    }

    uint8_t* base_;
    std::vector<Publication> publications_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void BM_PublicationLatency(benchmark::State& state) {
    const auto& scene = lmx_bench::scene_iq();
    if (scene.empty()) {
        state.SkipWithError("the built-in scene could not be rendered (bench/write_scene.py)");
        return;
    }
    const bool everything = state.range(0) != 0;
    const lmx_bench::Features features = everything ? lmx_bench::Features::everything() : lmx_bench::Features{};
    const std::string recording = lmx_bench::bench_path("latency") + ".iq";
    const std::string name = "lmx_bench_latency_" + std::to_string(getpid());
    lmx_engine* handle = lmx_bench::everything_engine(name, kFftSize, kFftThreads, features, recording);
    if (handle == nullptr) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    const lmx::ChainGeometry g = lmx::engine_from(handle)->chain()->geometry();
    const auto total = static_cast<uint64_t>(kStreamSeconds * 2.0 * lmx_bench::kSceneRateHz);
    std::vector<std::pair<uint64_t, int64_t>> fed;  // stream position after each transfer, and when
    fed.reserve(total / kTransferBytes + 2);
    std::vector<double> every_ms;   // each frame's latency, from frame first_frame on
    uint64_t first_frame = 0;
    const uint64_t hop = lmx::engine_from(handle)->chain()->geometry().hop;
    std::vector<double> newest_ms;  // of the newest frame of each publication
    const double tick_ms = 1000.0 / static_cast<double>(lmx::platform::perf_frequency());
    uint64_t position = 0;
    for (auto _ : state) {
        PublicationLog log(lmx::engine_from(handle)->publisher().base());
        if (!lmx_bench::feed_scene(handle, scene, total, kTransferBytes, 2.0 * lmx_bench::kSceneRateHz, position,
                                   [&fed](uint64_t end, int64_t ticks) { fed.emplace_back(end, ticks); })) {
            state.SkipWithError(lmx_last_error());
            break;
        }
        lmx::platform::sleep_ms(100);  // the last publications
        const std::vector<Publication> publications = log.stop();
        // Frame m (0-based) ends at stream byte 2 (m hop + fft_size); it is
        // published by the first publication whose frame count exceeds m.
        auto fed_at = [&fed, &g](uint64_t frame) {
            const uint64_t needed = 2 * (frame * g.hop + g.fft_size);
            return std::lower_bound(fed.begin(), fed.end(), std::make_pair(needed, int64_t{0}));
        };
        uint64_t frame = publications.empty() ? 0 : publications.front().spectra;  // frames before: not seen
        first_frame = frame;
        for (const Publication& p : publications) {
            if (const auto it = fed_at(p.spectra - 1); it != fed.end()) {
                newest_ms.push_back(static_cast<double>(p.ticks - it->second) * tick_ms);
            }
            for (; frame < p.spectra; ++frame) {
                if (const auto it = fed_at(frame); it != fed.end()) {
                    every_ms.push_back(static_cast<double>(p.ticks - it->second) * tick_ms);
                }
            }
        }
    }
    if (features.recording) lmx_bench::finish_recording(handle);
    lmx_engine_destroy(handle);
    ::unlink(recording.c_str());
    if (newest_ms.size() < 10) {
        state.SkipWithError("too few publications were seen");
        return;
    }
    const double period_ms = 1000.0 / kPublishHz;
    const double median = percentile(every_ms, 0.5);
    const double p99 = percentile(every_ms, 0.99);
    state.counters["publications"] = static_cast<double>(newest_ms.size());
    state.counters["frames"] = static_cast<double>(every_ms.size());
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = percentile(every_ms, 1.0);
    // Where in the stream the slowest frame was (seconds): a stall early on
    // is the first lap of the rings being faulted in.
    const auto worst = std::max_element(every_ms.begin(), every_ms.end()) - every_ms.begin();
    state.counters["max_at_s"] = static_cast<double>(first_frame + static_cast<uint64_t>(worst)) *
                                 static_cast<double>(hop) / lmx_bench::kSceneRateHz;
    state.counters["newest_median_ms"] = percentile(newest_ms, 0.5);
    state.counters["newest_p99_ms"] = percentile(newest_ms, 0.99);
    state.counters["median_over_bound"] = median / (period_ms + 2.0);
    state.counters["p99_over_bound"] = p99 / (2.0 * period_ms);
    if (median > period_ms + 2.0 || p99 > 2.0 * period_ms) state.SetLabel("GOAL MISSED");
}

}  // namespace

BENCHMARK(BM_PublicationLatency)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
