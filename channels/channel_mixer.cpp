/*
 * Turns 8-bit I/Q pairs into rotated floats, already sorted by parity for a half-band stage. The
 * rotation of sample n = 4096 b + k is a table entry for k, built once by the constructor, times a
 * phasor for block b, recomputed when b changes. mix cuts its input at block boundaries and hands
 * each piece to the vector kernel, which leaves fewer than eight pairs to the scalar loop. Phases
 * are 64-bit integers whose overflow is whole turns, so no phase error builds up.
 */
#include "channels/channel_mixer.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lmx {

namespace {

constexpr float kFullScale = 0.0078125f;  // 1/128
constexpr double kTwoPiOver2To64 = 2.0 * std::numbers::pi / 18446744073709551616.0;

// cos and -sin of a phase given in units of 2^-64 turn, read as signed.
void rotation_of(uint64_t phase, float* out) {
    // The signed reading keeps the angle within -pi to pi: phase 3 * 2^62 becomes -2^62, a quarter
    // turn back, giving cos 0 and -sin +1.
    const double angle = static_cast<double>(static_cast<int64_t>(phase)) * kTwoPiOver2To64;
    out[0] = static_cast<float>(std::cos(angle));
    out[1] = static_cast<float>(-std::sin(angle));
}

// (a * b) for interleaved complex floats, 4 per vector: even lanes
// ar*br - ai*bi, odd lanes ar*bi + ai*br, each with one rounding of the fma.
inline __m256 complex_mul(__m256 a, __m256 b) {
    const __m256 b_swapped = _mm256_permute_ps(b, 0xB1);
    return _mm256_fmaddsub_ps(_mm256_moveldup_ps(a), b, _mm256_mul_ps(_mm256_movehdup_ps(a), b_swapped));
}

// The second product is rounded before the fma, as in complex_mul; another order could change the
// last bit and split the twins.
inline void complex_mul_scalar(float ar, float ai, float br, float bi, float* out) {
    out[0] = std::fma(ar, br, -(ai * bi));
    out[1] = std::fma(ar, bi, ai * br);
}

inline __m256 iq8_to_float(__m128i bytes) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes)), _mm256_set1_ps(kFullScale));
}

void mix_tail(const int8_t* iq, std::size_t from, std::size_t pairs, const float* table, const float* phasor,
              PairSplit out) {
    for (std::size_t j = from; j < pairs; ++j) {
        float w[2];
        complex_mul_scalar(table[2 * j], table[2 * j + 1], phasor[0], phasor[1], w);
        const float x_i = static_cast<float>(iq[2 * j]) * kFullScale;
        const float x_q = static_cast<float>(iq[2 * j + 1]) * kFullScale;
        complex_mul_scalar(x_i, x_q, w[0], w[1], ((j & 1) ? out.odd : out.even) + 2 * (j >> 1));
    }
}

}  // namespace

// At c = 0.5 the product would be 2^63, one past the int64_t range; moved to -0.5 it is -2^63,
// which fits. The caller must keep c at or above -0.5.
int64_t channel_phase_step(double offset_hz, double rate_hz) {
    double c = offset_hz / rate_hz;
    if (c >= 0.5) c -= 1.0;
    return std::llround(c * 18446744073709551616.0);
}

ChannelMixer::ChannelMixer(int64_t phase_step) : step_(phase_step), table_(2 * kTableSize) {
    for (uint32_t k = 0; k < kTableSize; ++k) {
        // Multiplied unsigned because the product may wrap, which drops whole turns; a negative
        // step gives the same bits in two's complement.
        rotation_of(static_cast<uint64_t>(k) * static_cast<uint64_t>(step_), &table_[2 * k]);
    }
}

void ChannelMixer::use_block(uint64_t block) {
    if (phasor_valid_ && block == phasor_block_) return;
    rotation_of(block * kTableSize * static_cast<uint64_t>(step_), phasor_);
    phasor_block_ = block;
    phasor_valid_ = true;
}

void ChannelMixer::mix(const int8_t* iq, std::size_t pairs, uint64_t first, PairSplit out) {
    while (pairs > 0) {
        const uint64_t k = first % kTableSize;
        // A run stops at the table's end: 20 pairs from first = 4090 become 6 at k = 4090, then 14
        // at k = 0 with the next block's phasor.
        const std::size_t run = static_cast<std::size_t>(std::min<uint64_t>(pairs, kTableSize - k));
        use_block(first / kTableSize);
        channel_mixer_kernels::mix_iq8(iq, run, &table_[2 * k], phasor_, out);
        iq += 2 * run;
        // After an odd run the two destinations swap, so parity keeps following the call's own
        // pair count.
        out = out.after(run);
        first += run;
        pairs -= run;
    }
}

namespace channel_mixer_kernels {

void mix_iq8(const int8_t* iq, std::size_t pairs, const float* table, const float* phasor, PairSplit out) {
    const __m256 p = _mm256_setr_ps(phasor[0], phasor[1], phasor[0], phasor[1], phasor[0], phasor[1], phasor[0],
                                    phasor[1]);
    std::size_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iq + 2 * j));
        const __m256 x_lo = iq8_to_float(bytes);
        // iq8_to_float reads just the low 8 bytes, so the upper four pairs are moved down first.
        const __m256 x_hi = iq8_to_float(_mm_unpackhi_epi64(bytes, bytes));
        const __m256 w_lo = complex_mul(_mm256_loadu_ps(table + 2 * j), p);
        const __m256 w_hi = complex_mul(_mm256_loadu_ps(table + 2 * j + 8), p);
        // Samples j .. j + 7 as 64-bit lanes y0..y3 and y4..y7, split by parity.
        const __m256d y_lo = _mm256_castps_pd(complex_mul(x_lo, w_lo));
        const __m256d y_hi = _mm256_castps_pd(complex_mul(x_hi, w_hi));
        // The unpack works inside 128-bit halves and yields y0 y4 y2 y6; the permute swaps the
        // middle two.
        const __m256d evens = _mm256_permute4x64_pd(_mm256_unpacklo_pd(y_lo, y_hi), 0xD8);  // y0 y2 y4 y6
        const __m256d odds = _mm256_permute4x64_pd(_mm256_unpackhi_pd(y_lo, y_hi), 0xD8);   // y1 y3 y5 y7
        _mm256_storeu_ps(out.even + j, _mm256_castpd_ps(evens));
        _mm256_storeu_ps(out.odd + j, _mm256_castpd_ps(odds));
    }
    mix_tail(iq, j, pairs, table, phasor, out);
}

void mix_iq8_scalar(const int8_t* iq, std::size_t pairs, const float* table, const float* phasor, PairSplit out) {
    mix_tail(iq, 0, pairs, table, phasor, out);
}

}  // namespace channel_mixer_kernels

}  // namespace lmx
