// The zero-span chain over int8 I/Q at 20 MS/s in the zero-span thread's
// pieces of 4096 samples, beside the bound BM_ZsConvertBound: one vector pass
// that turns the same bytes into float I and Q arrays. Each kernel runs
// beside its scalar twin.
#include <benchmark/benchmark.h>

#include "bench/bench_inputs.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "timedomain/half_band_stage.h"
#include "timedomain/zero_span_chain.h"
#include "timedomain/zero_span_kernels.h"

namespace {

// Measures the zero-span chain as a whole and its mixing, half-band and Gaussian kernels one by
// one, with throughput given in samples per second. The chain and the conversion bound run over
// the same long noise buffer, while the kernels use short arrays of one piece's length. Buffers,
// coefficients and the chain are made before the timed loops, so their set-up is not counted. The
// chain keeps its state from one iteration to the next, as if the buffer were repeated in one
// continuous stream.
constexpr double kRate = 20e6;
// 1048576 samples, about 52 ms at 20 MS/s. It divides evenly by 8 and by 4096, so neither the
// conversion loop nor the piece loop needs a tail; keep that when changing it.
constexpr std::size_t kSamples = std::size_t{1} << 20;
constexpr std::size_t kKernelLength = 4096;

using lmx_bench::noise_iq;

std::vector<float> noise_floats(std::size_t n) {
    // The generator restarts from the same seed on each call, so runs see equal data and two calls
    // with the same n return equal vectors, as for c and s in BM_ZsMix.
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

void BM_ZsConvertBound(benchmark::State& state) {
    const auto iq = noise_iq(kSamples);
    std::vector<float> out_i(kSamples), out_q(kSamples);
    // Sorts I0 Q0 I1 Q1 ... into I0..I7 in the low eight bytes and Q0..Q7 in the high eight.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (auto _ : state) {
        for (std::size_t k = 0; k < kSamples; k += 8) {
            const __m128i raw = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&iq[2 * k])), split);
            _mm256_storeu_ps(&out_i[k], _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(raw)));
            // The widening reads the low eight bytes only, so Q is shifted down first. Values are
            // not scaled: a byte of -128 becomes -128.0f.
            _mm256_storeu_ps(&out_q[k], _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(raw, 8))));
        }
        benchmark::DoNotOptimize(out_i.data());
        benchmark::DoNotOptimize(out_q.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples));
}
BENCHMARK(BM_ZsConvertBound);

// Argument: rbw in Hz (1 kHz: 11 stages; 1 MHz: 1 stage; 5 MHz: none).
void BM_ZeroSpanChain(benchmark::State& state) {
    lmx_zero_span zs{};
    zs.struct_size = sizeof zs;
    zs.on = 1;
    zs.offset_hz = 1.234e6;
    zs.rbw_hz = static_cast<double>(state.range(0));
    // 10 us is 200 input samples a point at 20 MS/s, so a piece of 4096 spans about 20 points.
    zs.point_s = 1e-5;
    zs.detector = LMX_ZS_PEAK;
    lmx::ZeroSpanChain chain(zs, kRate);
    const auto iq = noise_iq(kSamples);
    // Room for 256 points per drain call, with two floats for each in pairs; the count passed to
    // drain must not exceed this.
    std::vector<float> values(256), pairs(512);
    for (auto _ : state) {
        for (std::size_t k = 0; k < kSamples; k += lmx::ZeroSpanChain::kPiece) {
            chain.process(&iq[2 * k], lmx::ZeroSpanChain::kPiece);
            // Drains until nothing is left before the next piece goes in, so points do not pile up
            // and the cost of taking them out is part of the timing.
            while (chain.drain(values.data(), pairs.data(), 256) != 0) {
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples));
    state.counters["stages"] = chain.stages();
}
BENCHMARK(BM_ZeroSpanChain)->Arg(1000)->Arg(1000000)->Arg(5000000);

// The choice is made at compile time, so no branch between the two versions runs inside the timed
// loop.
template <bool Vector>
void BM_ZsMix(benchmark::State& state) {
    const auto iq = noise_iq(kKernelLength);
    const auto c = noise_floats(kKernelLength), s = noise_floats(kKernelLength);
    std::vector<float> out_i(kKernelLength), out_q(kKernelLength);
    // 0.6 and 0.8 have squares that sum to 1 (0.36 + 0.64), a rotation that leaves the magnitude
    // unchanged.
    const lmx::zs_kernels::Rotation r{0.6f, 0.8f};
    for (auto _ : state) {
        if constexpr (Vector) {
            lmx::zs_kernels::mix(iq.data(), kKernelLength, r, c.data(), s.data(), out_i.data(), out_q.data());
        } else {
            lmx::zs_kernels::mix_scalar(iq.data(), kKernelLength, r, c.data(), s.data(), out_i.data(), out_q.data());
        }
        benchmark::DoNotOptimize(out_i.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kKernelLength));
}
BENCHMARK(BM_ZsMix<true>);
BENCHMARK(BM_ZsMix<false>);

// The first stages' design (K = 7), as at the input rate.
template <bool Vector>
void BM_ZsHalfband(benchmark::State& state) {
    const auto coeffs = lmx::HalfbandStage::design(3);
    // The odd input is longer than the output by twice the coefficient count, room for the
    // filter's reach; the centre input needs just one value per output.
    const auto odd = noise_floats(kKernelLength + 2 * coeffs.size()), centre = noise_floats(kKernelLength);
    std::vector<float> out(kKernelLength);
    for (auto _ : state) {
        if constexpr (Vector) {
            lmx::zs_kernels::halfband(odd.data(), centre.data(), kKernelLength, coeffs.data(), coeffs.size(),
                                      out.data());
        } else {
            lmx::zs_kernels::halfband_scalar(odd.data(), centre.data(), kKernelLength, coeffs.data(), coeffs.size(),
                                             out.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kKernelLength));
}
BENCHMARK(BM_ZsHalfband<true>);
BENCHMARK(BM_ZsHalfband<false>);

// The widest Gaussian (h = 15).
template <bool Vector>
void BM_ZsGaussian(benchmark::State& state) {
    constexpr std::size_t h = 15;
    // A symmetric filter needs its centre tap and one side, 16 values for 31 taps. The input has h
    // extra samples at each end and is passed from x + h: output 0 reaches back to x[0], and
    // output 4095 reaches forward to x[4125], the last of 4126.
    const auto taps = noise_floats(h + 1), x = noise_floats(kKernelLength + 2 * h);
    std::vector<float> out(kKernelLength);
    for (auto _ : state) {
        if constexpr (Vector) {
            lmx::zs_kernels::symmetric_fir(x.data() + h, kKernelLength, taps.data(), h, out.data());
        } else {
            lmx::zs_kernels::symmetric_fir_scalar(x.data() + h, kKernelLength, taps.data(), h, out.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kKernelLength));
}
BENCHMARK(BM_ZsGaussian<true>);
BENCHMARK(BM_ZsGaussian<false>);

}  // namespace
