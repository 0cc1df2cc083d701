/*
 * Does the arithmetic of the zero-span chain on plain arrays: int8 I/Q pairs are scaled and
 * rotated, streams are split into even and odd elements, two symmetric filters are applied, and
 * the peak power is found. The vector loops take whole groups and hand the remainder to the same
 * per-element code that the scalar twins use, so both forms must keep the same order of
 * operations. The functions hold no state and use unaligned loads, so callers may pass a pointer
 * to any element. The vector forms need a CPU with AVX2 and FMA.
 */
#include "timedomain/zero_span_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace lmx::zs_kernels {
namespace {

// A power of two, so the scaling is exact: -128 becomes -1.0 and 127 becomes 0.9921875.
constexpr float kCountScale = 0.0078125f;  // 1/128: int8 counts to full scale

// Per-element forms shared by the scalar twins and the vector remainders.

void mix_one(const int8_t* pair, Rotation r, float mc, float ms, float* out_i, float* out_q) {
    // The s0 product is rounded first and the c0 product is fused into the sum. The vector loop in
    // mix fuses the same one; swapping them in only one place could change the last bit and break
    // the match between the twins.
    const float wr = std::fma(r.c0, mc, -(r.s0 * ms));
    const float wi = std::fma(r.c0, ms, r.s0 * mc);
    const float x = static_cast<float>(pair[0]) * kCountScale;
    const float y = static_cast<float>(pair[1]) * kCountScale;
    *out_i = std::fma(x, wr, -(y * wi));
    *out_q = std::fma(x, wi, y * wr);
}

// Reads odd[0 .. 2*half-1], working outwards from the middle pair. With half = 2 it adds
// coeffs[0]*(odd[1]+odd[2]), then coeffs[1]*(odd[0]+odd[3]).
float halfband_one(const float* odd, const float* centre, const float* coeffs, std::size_t half) {
    float acc = 0.5f * centre[0];
    for (std::size_t t = 0; t < half; ++t) acc = std::fma(coeffs[t], odd[half - 1 - t] + odd[half + t], acc);
    return acc;
}

// taps points at the middle tap and is read only upwards, the symmetry supplying the other side,
// while x needs h valid samples before and after it.
float symmetric_fir_one(const float* x, const float* taps, std::size_t h) {
    float acc = taps[0] * x[0];
    // The cast comes before the negation because negating an unsigned k would wrap to a huge
    // index.
    for (std::size_t k = 1; k <= h; ++k) acc = std::fma(taps[k], x[-static_cast<std::ptrdiff_t>(k)] + x[k], acc);
    return acc;
}

// Lanes 0..3 of each 128-bit half from a, 4..7 from b, reordered so that the
// result holds the even (or odd) elements of the 16 floats a:b in order.
__m256 evens(__m256 a, __m256 b) {
    // The shuffle works within 128-bit halves, so for elements numbered 0..15 it yields 0 2 8 10 |
    // 4 6 12 14. The permute then swaps the two middle 64-bit lanes to give 0 2 4 6 8 10 12 14.
    const __m256 t = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(t), _MM_SHUFFLE(3, 1, 2, 0)));
}

__m256 odds(__m256 a, __m256 b) {
    // As in evens, but the shuffle gives 1 3 9 11 | 5 7 13 15 before the lanes are put in order.
    const __m256 t = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(t), _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace

void mix(const int8_t* iq, std::size_t n, Rotation r, const float* cos_table, const float* sin_table, float* out_i,
         float* out_q) {
    // Gathers the 8 I bytes of 8 pairs into the low half and the Q bytes into the high half.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m256 scale = _mm256_set1_ps(kCountScale);
    const __m256 c0 = _mm256_set1_ps(r.c0);
    const __m256 s0 = _mm256_set1_ps(r.s0);
    std::size_t k = 0;
    // Runs only while 8 whole pairs remain, so the 16-byte load stays inside iq. For n = 19 it
    // covers 16 pairs and leaves 3 to mix_one.
    for (; k + 8 <= n; k += 8) {
        const __m128i raw = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(iq + 2 * k)), split);
        const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(raw)), scale);
        // The widening reads only the low 8 bytes, so the Q bytes are shifted down from the high
        // half first.
        const __m256 y = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(raw, 8))), scale);
        const __m256 mc = _mm256_loadu_ps(cos_table + k);
        const __m256 ms = _mm256_loadu_ps(sin_table + k);
        const __m256 wr = _mm256_fmsub_ps(c0, mc, _mm256_mul_ps(s0, ms));
        const __m256 wi = _mm256_fmadd_ps(c0, ms, _mm256_mul_ps(s0, mc));
        _mm256_storeu_ps(out_i + k, _mm256_fmsub_ps(x, wr, _mm256_mul_ps(y, wi)));
        _mm256_storeu_ps(out_q + k, _mm256_fmadd_ps(x, wi, _mm256_mul_ps(y, wr)));
    }
    for (; k < n; ++k) mix_one(iq + 2 * k, r, cos_table[k], sin_table[k], out_i + k, out_q + k);
}

void mix_scalar(const int8_t* iq, std::size_t n, Rotation r, const float* cos_table, const float* sin_table,
                float* out_i, float* out_q) {
    for (std::size_t k = 0; k < n; ++k) mix_one(iq + 2 * k, r, cos_table[k], sin_table[k], out_i + k, out_q + k);
}

void deinterleave(const float* x, std::size_t pairs, float* first, float* second) {
    std::size_t k = 0;
    for (; k + 8 <= pairs; k += 8) {
        const __m256 a = _mm256_loadu_ps(x + 2 * k);
        const __m256 b = _mm256_loadu_ps(x + 2 * k + 8);
        _mm256_storeu_ps(first + k, evens(a, b));
        _mm256_storeu_ps(second + k, odds(a, b));
    }
    // At most 7 pairs are left here; with none left the call does nothing.
    deinterleave_scalar(x + 2 * k, pairs - k, first + k, second + k);
}

void deinterleave_scalar(const float* x, std::size_t pairs, float* first, float* second) {
    for (std::size_t k = 0; k < pairs; ++k) {
        first[k] = x[2 * k];
        second[k] = x[2 * k + 1];
    }
}

void halfband(const float* odd, const float* centre, std::size_t n, const float* coeffs, std::size_t half,
              float* out) {
    const __m256 middle = _mm256_set1_ps(0.5f);
    std::size_t m = 0;
    for (; m + 8 <= n; m += 8) {
        __m256 acc = _mm256_mul_ps(middle, _mm256_loadu_ps(centre + m));
        // Each lane is a separate output m, so nothing is summed across lanes and every output
        // accumulates its taps in the same order as halfband_one.
        for (std::size_t t = 0; t < half; ++t) {
            const __m256 pair =
                _mm256_add_ps(_mm256_loadu_ps(odd + m + half - 1 - t), _mm256_loadu_ps(odd + m + half + t));
            acc = _mm256_fmadd_ps(_mm256_set1_ps(coeffs[t]), pair, acc);
        }
        _mm256_storeu_ps(out + m, acc);
    }
    for (; m < n; ++m) out[m] = halfband_one(odd + m, centre + m, coeffs, half);
}

void halfband_scalar(const float* odd, const float* centre, std::size_t n, const float* coeffs, std::size_t half,
                     float* out) {
    for (std::size_t m = 0; m < n; ++m) out[m] = halfband_one(odd + m, centre + m, coeffs, half);
}

void symmetric_fir(const float* x, std::size_t n, const float* taps, std::size_t h, float* out) {
    const __m256 middle = _mm256_set1_ps(taps[0]);
    std::size_t s = 0;
    for (; s + 8 <= n; s += 8) {
        __m256 acc = _mm256_mul_ps(middle, _mm256_loadu_ps(x + s));
        for (std::size_t k = 1; k <= h; ++k) {
            // For s < k the first load starts before x, which is why the caller must hold h
            // samples of history ahead of the pointer.
            const __m256 pair = _mm256_add_ps(_mm256_loadu_ps(x + s - k), _mm256_loadu_ps(x + s + k));
            acc = _mm256_fmadd_ps(_mm256_set1_ps(taps[k]), pair, acc);
        }
        _mm256_storeu_ps(out + s, acc);
    }
    for (; s < n; ++s) out[s] = symmetric_fir_one(x + s, taps, h);
}

void symmetric_fir_scalar(const float* x, std::size_t n, const float* taps, std::size_t h, float* out) {
    for (std::size_t s = 0; s < n; ++s) out[s] = symmetric_fir_one(x + s, taps, h);
}

double largest_power(const float* i, const float* q, std::size_t n) {
    std::size_t k = 0;
    __m256d best = _mm256_setzero_pd();
    for (; k + 4 <= n; k += 4) {
        const __m256d di = _mm256_cvtps_pd(_mm_loadu_ps(i + k));
        const __m256d dq = _mm256_cvtps_pd(_mm_loadu_ps(q + k));
        best = _mm256_max_pd(best, _mm256_fmadd_pd(dq, dq, _mm256_mul_pd(di, di)));
    }
    // _mm256_store_pd requires a 32-byte aligned address.
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, best);
    // Covers the last 0 to 3 samples and returns 0 when there are none, which leaves the maximum
    // unchanged.
    const double rest = largest_power_scalar(i + k, q + k, n - k);
    return std::max(std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3])), rest);
}

double largest_power_scalar(const float* i, const float* q, std::size_t n) {
    double best = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double di = i[k];
        const double dq = q[k];
        best = std::max(best, std::fma(dq, dq, di * di));
    }
    return best;
}

}  // namespace lmx::zs_kernels
