// The zoom chain's throughput beside the cost of its first steps alone: the
// mixer, then the mixer with one first-rate half-band stage. The cascade of
// 2^S decimation should cost little more than its first stage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "spectrum/zoom_chain.h"
#include "spectrum/zoom_halfband.h"
#include "spectrum/zoom_nco.h"

namespace {

constexpr uint32_t kBlock = lmx::ZoomChain::kMaxFeed;
constexpr std::size_t kPairs = std::size_t{1} << 20;

const std::vector<int8_t>& noise_iq() {
    static const std::vector<int8_t> bytes = [] {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> byte(-128, 127);
        std::vector<int8_t> v(2 * kPairs);
        for (auto& b : v) b = static_cast<int8_t>(byte(rng));
        return v;
    }();
    return bytes;
}

// Runs `step(bytes, position)` over the noise in 4096-pair blocks.
template <typename Step>
void over_blocks(benchmark::State& state, Step&& step) {
    const auto& bytes = noise_iq();
    uint64_t position = 0;
    for (auto _ : state) {
        step(bytes.data() + 2 * (position % kPairs), position);
        position += kBlock;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);  // input samples
}

void BM_ZoomMixer(benchmark::State& state) {
    const lmx::ZoomNco nco(int64_t{0x1234567890ABCDEF});
    std::vector<float> i(kBlock), q(kBlock);
    over_blocks(state, [&](const int8_t* bytes, uint64_t position) {
        nco.mix(bytes, kBlock, position, lmx::neutral_correction(false), i.data(), q.data());
        benchmark::DoNotOptimize(i.data());
        benchmark::DoNotOptimize(q.data());
    });
}

// The chain's own first steps: the mixer and the first half-band stage of a
// zoom_log2 = range(0) cascade (the sharpest design for one stage, the
// cheapest for deep zooms).
void BM_ZoomMixerAndFirstStage(benchmark::State& state) {
    const lmx::ZoomNco nco(int64_t{0x1234567890ABCDEF});
    lmx::ZoomHalfbandStage stage(lmx::zoom_halfband_design(static_cast<uint32_t>(state.range(0)), 0), kBlock);
    std::vector<float> i(kBlock), q(kBlock), oi(kBlock / 2), oq(kBlock / 2);
    over_blocks(state, [&](const int8_t* bytes, uint64_t position) {
        nco.mix(bytes, kBlock, position, lmx::neutral_correction(false), i.data(), q.data());
        stage.push(i.data(), q.data(), kBlock, oi.data(), oq.data());
        benchmark::DoNotOptimize(oi.data());
        benchmark::DoNotOptimize(oq.data());
    });
}

void BM_ZoomFeed(benchmark::State& state) {
    lmx::ZoomChain chain(static_cast<uint32_t>(state.range(0)), 20e6, 1.234e6);
    over_blocks(state, [&](const int8_t* bytes, uint64_t) {
        chain.zoom_feed(bytes, kBlock, lmx::neutral_correction(false));
        benchmark::DoNotOptimize(chain.output());
    });
}

BENCHMARK(BM_ZoomMixer);
BENCHMARK(BM_ZoomMixerAndFirstStage)->Arg(1)->Arg(2)->Arg(4)->Arg(12);
BENCHMARK(BM_ZoomFeed)->Arg(1)->Arg(2)->Arg(4)->Arg(12);

}  // namespace
