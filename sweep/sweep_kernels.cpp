#include "sweep/sweep_kernels.h"

#include <immintrin.h>

#include <cmath>

namespace lmx::sweep_kernels {
namespace {

double bin_power(std::complex<float> x, double scale, double gain) {
    const double re = x.real();
    const double im = x.imag();
    return (std::fma(re, re, im * im) * scale) * gain;
}

}  // namespace

void window_iq8(const int8_t* iq, const float* window, std::complex<float>* x, std::size_t n) {
    std::size_t i = 0;
    auto* out = reinterpret_cast<float*>(x);
    for (; i + 4 <= n; i += 4) {
        // 4 pairs: 8 int8 values widened to 8 floats, each pair times its window point.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(iq + 2 * i));
        const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
        const __m128 w4 = _mm_loadu_ps(window + i);
        const __m256 w = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(w4), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
        _mm256_storeu_ps(out + 2 * i, _mm256_mul_ps(v, w));
    }
    window_iq8_scalar(iq + 2 * i, window + i, x + i, n - i);
}

void window_iq8_scalar(const int8_t* iq, const float* window, std::complex<float>* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = {static_cast<float>(iq[2 * i]) * window[i], static_cast<float>(iq[2 * i + 1]) * window[i]};
    }
}

void bin_powers(const std::complex<float>* bins, double scale, double gain, double* out, std::size_t n) {
    std::size_t i = 0;
    const auto* in = reinterpret_cast<const float*>(bins);
    const __m256d s = _mm256_set1_pd(scale);
    const __m256d g = _mm256_set1_pd(gain);
    for (; i + 4 <= n; i += 4) {
        // re0 im0 re1 im1 | re2 im2 re3 im3 -> squares in double, pairwise sums.
        const __m256 v = _mm256_loadu_ps(in + 2 * i);
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
        const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
        const __m256d re = _mm256_unpacklo_pd(lo, hi);  // re0 re2 re1 re3
        const __m256d im = _mm256_unpackhi_pd(lo, hi);  // im0 im2 im1 im3
        const __m256d sums = _mm256_fmadd_pd(re, re, _mm256_mul_pd(im, im));
        const __m256d ordered = _mm256_permute4x64_pd(sums, _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_mul_pd(ordered, s), g));
    }
    bin_powers_scalar(bins + i, scale, gain, out + i, n - i);
}

void bin_powers_scalar(const std::complex<float>* bins, double scale, double gain, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = bin_power(bins[i], scale, gain);
}

}  // namespace lmx::sweep_kernels
