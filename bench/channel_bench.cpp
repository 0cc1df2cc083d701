// One channel's down-converter on 4096-sample pieces, beside the bound of
// merely converting the same int8 input to floats, and the final filter's
// vector kernel beside its scalar twin.
#include <benchmark/benchmark.h>

#include "bench/bench_inputs.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "channels/channel_chain.h"
#include "channels/channel_filter.h"

namespace {

constexpr std::size_t kPiece = lmx::ChannelChain::kMaxPiece;

using lmx_bench::noise_iq;

// The bound: int8 I/Q to full-scale floats, one piece.
void BM_ChannelInputBound(benchmark::State& state) {
    const auto iq = noise_iq(kPiece);
    std::vector<float> out(2 * kPiece);
    for (auto _ : state) {
        for (std::size_t v = 0; v < out.size(); ++v) out[v] = static_cast<float>(iq[v]) * 0.0078125f;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPiece));
}
BENCHMARK(BM_ChannelInputBound);

// Args: rate_log2, channel rate / bandwidth, stream rate in kS/s. Where the
// direct final filter would exceed its budget the chain filters by fast
// convolution (the narrowest filters at 20 MS/s, and at rate/4 of 2.4 MS/s).
void BM_ChannelChain(benchmark::State& state) {
    const double rate = 1e3 * static_cast<double>(state.range(2));
    lmx_channel ch{};
    ch.struct_size = sizeof ch;
    ch.on = 1;
    ch.rate_log2 = static_cast<uint32_t>(state.range(0));
    ch.offset_hz = 123456.0;
    ch.bandwidth_hz = std::ldexp(rate, -static_cast<int>(ch.rate_log2)) / static_cast<double>(state.range(1));
    lmx::ChannelChain chain(ch, rate, 0);
    const auto iq = noise_iq(kPiece);
    std::vector<float> out(2 * chain.max_outputs_per_push());
    for (auto _ : state) {
        chain.push(iq.data(), kPiece);
        benchmark::DoNotOptimize(chain.take(out.data(), chain.max_outputs_per_push()));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPiece));
    state.counters["fast"] = chain.fast_filter() ? 1 : 0;
}
BENCHMARK(BM_ChannelChain)
    ->Args({2, 2, 2400})
    ->Args({2, 16, 2400})
    ->Args({2, 256, 2400})
    ->Args({5, 4, 2400})
    ->Args({7, 2, 2400})
    ->Args({12, 2, 2400})
    ->Args({2, 16, 20000})
    ->Args({2, 40, 20000})
    ->Args({2, 39, 20000})
    ->Args({2, 256, 20000})
    ->Args({3, 256, 20000})
    ->Args({6, 256, 20000});

template <bool Vector>
void BM_ChannelFir(benchmark::State& state) {
    const auto h = static_cast<std::size_t>(state.range(0));
    const std::size_t count = 1024;
    std::vector<float> taps(h + 1, 0.001f), z(2 * (count + 2 * h), 0.5f), out(2 * count);
    for (auto _ : state) {
        if constexpr (Vector) {
            lmx::channel_filter_kernels::symmetric_fir(z.data() + 2 * h, taps.data(), h, count, out.data());
        } else {
            lmx::channel_filter_kernels::symmetric_fir_scalar(z.data() + 2 * h, taps.data(), h, count, out.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_ChannelFir<true>)->Arg(51)->Arg(411);
BENCHMARK(BM_ChannelFir<false>)->Arg(51)->Arg(411);

}  // namespace
