// The engine's input path and real-time pipeline, each beside its bound in
// the same run:
//   BM_RingWrite (feeding the ring, wrap included) beside BM_ChunkMemcpy, a
//   plain copy of the same chunk;
//   BM_EnginePipeline (feed -> dispatcher -> FFT workers -> consumer A, then
//   drain) beside BM_BareStageFrames, the same frames through one PowerStage
//   on one thread with no engine around it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/chain_geometry.h"
#include "engine/clock_only_sink.h"
#include "engine/engine.h"
#include "engine/iq_ring.h"
#include "bench/bench_inputs.h"
#include "lumetra_dsp.h"
#include "spectrum/power_stage.h"

namespace {

constexpr uint64_t kStreamBytes = 32u << 20;
constexpr uint32_t kChunkBytes = 1u << 20;

std::vector<int8_t> noise_bytes(uint64_t n) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(-100, 100);
    std::vector<int8_t> v(n);
    for (auto& b : v) b = static_cast<int8_t>(value(rng));
    return v;
}

lmx_config pipeline_config(uint32_t fft_size, uint32_t threads) {
    return lmx_bench::streaming_config(fft_size, threads, 20e6, 0.1, 30);
}

void set_stream_bytes(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The bound of the feed path: one copy of a chunk.
void BM_ChunkMemcpy(benchmark::State& state) {
    const auto chunk = noise_bytes(kChunkBytes);
    std::vector<int8_t> target(kChunkBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), chunk.data(), kChunkBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    set_stream_bytes(state, kChunkBytes);
}

// One chunk into an 8 MiB ring whose consumer keeps up; every eighth write
// wraps at the end of the buffer.
void BM_RingWrite(benchmark::State& state) {
    const auto chunk = noise_bytes(kChunkBytes);
    lmx::IqRing ring;
    ring.allocate((8u << 20) + 4096);
    ring.reset();
    for (auto _ : state) {
        const uint64_t pos = ring.write_pos();
        ring.write(pos, 0, chunk.data(), kChunkBytes);
        ring.set_read_pos(pos + kChunkBytes);
        benchmark::ClobberMemory();
    }
    set_stream_bytes(state, kChunkBytes);
}

// The pipeline's bound: every frame of the stream through one PowerStage.
void BM_BareStageFrames(benchmark::State& state) {
    const auto fft_size = static_cast<uint32_t>(state.range(0));
    const lmx_config config = pipeline_config(fft_size, 1);
    const lmx::ChainGeometry g = lmx::chain_geometry(config);
    const auto stream = noise_bytes(kStreamBytes);
    lmx::PowerStage stage(fft_size, config.window, config.kaiser_beta);
    std::vector<float> out(fft_size);
    const lmx::CorrectionRecord neutral = lmx::neutral_correction(false);
    for (auto _ : state) {
        for (uint64_t at = 0; at + g.frame_bytes() <= kStreamBytes; at += g.hop_bytes()) {
            stage.run_iq8(stream.data() + at, neutral, out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    set_stream_bytes(state, kStreamBytes);
}

// Feeds the stream and drains it. The sink publishes as soon as frames
// arrive, so that drain measures the pipeline rather than the pacing.
void BM_EnginePipeline(benchmark::State& state) {
    const auto fft_size = static_cast<uint32_t>(state.range(0));
    const auto threads = static_cast<uint32_t>(state.range(1));
    const auto stream = noise_bytes(kStreamBytes);
    const std::string name =
        "lmx_bench_" + std::to_string(getpid()) + "_" + std::to_string(fft_size) + "_" + std::to_string(threads);
    lmx_engine* handle = lmx_engine_create(name.c_str(), 0);
    if (handle == nullptr) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    lmx::engine_from(handle)->set_sink_factory(
        [](const lmx::SinkContext&) { return std::make_unique<lmx::ClockOnlySink>(0, 0); });
    const lmx_config config = pipeline_config(fft_size, threads);
    if (lmx_engine_configure(handle, &config, 0) != LMX_OK || lmx_engine_start(handle) != LMX_OK) {
        state.SkipWithError(lmx_last_error());
        lmx_engine_destroy(handle);
        return;
    }
    for (auto _ : state) {
        for (uint64_t at = 0; at < kStreamBytes; at += kChunkBytes)
            lmx_engine_feed(handle, stream.data() + at, kChunkBytes);
        if (lmx_engine_drain(handle, 60000) != LMX_OK) state.SkipWithError(lmx_last_error());
    }
    set_stream_bytes(state, kStreamBytes);
    lmx_engine_destroy(handle);
}

}  // namespace

BENCHMARK(BM_ChunkMemcpy);
BENCHMARK(BM_RingWrite);
BENCHMARK(BM_BareStageFrames)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePipeline)
    ->Args({1024, 1})
    ->Args({1024, 4})
    ->Args({16384, 1})
    ->Args({16384, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
