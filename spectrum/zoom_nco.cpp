/*
 * Shifts a band of int8 I/Q samples to DC by multiplying each sample with a rotation that is split
 * into two factors. The constructor tabulates the first 4096 rotations; ZoomNco::mix cuts its
 * input at multiples of 4096 in stream position, computes one rotation per piece and hands the
 * piece to zoom_kernels::mix. The kernel subtracts DC, corrects Q and rotates. No phase is carried
 * between calls: it follows from the position alone, so a stream may be cut anywhere.
 */
#include "spectrum/zoom_nco.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lmx {

namespace {

constexpr double kTurnsPerCount = 1.0 / 18446744073709551616.0;  // 2^-64

double radians_of(uint64_t phase) { return 2.0 * std::numbers::pi * (static_cast<double>(phase) * kTurnsPerCount); }

// Unsigned multiplication wraps modulo 2^64, which is one whole turn, so wrapping loses nothing
// and a negative step works too. With step 2^62, a quarter turn, position 5 gives 5 * 2^62 mod
// 2^64 = 2^62, again a quarter turn.
uint64_t phase_at(uint64_t position, int64_t step) { return position * static_cast<uint64_t>(step); }

}  // namespace

ZoomNco::ZoomNco(int64_t step) : step_(step), cos_(kTableSize), neg_sin_(kTableSize) {
    for (uint32_t t = 0; t < kTableSize; ++t) {
        // The table phase wraps in integers first, so cos and sin see a
        // phase below one turn.
        const double phi = radians_of(phase_at(t, step));
        cos_[t] = static_cast<float>(std::cos(phi));
        neg_sin_[t] = static_cast<float>(-std::sin(phi));
    }
}

void ZoomNco::mix(const int8_t* bytes, std::size_t n, uint64_t position, const CorrectionRecord& correction,
                  float* out_i, float* out_q) const {
    zoom_kernels::MixConstants k{};
    k.dc_i = 128.0f * correction.dc_i;
    k.dc_q = 128.0f * correction.dc_q;
    k.gain = correction.gain;
    k.cross = correction.cross;
    k.corrected = !(correction.cross == 0.0f && correction.gain == 1.0f);
    std::size_t done = 0;
    while (done < n) {
        const uint64_t p = position + done;
        const uint32_t t = static_cast<uint32_t>(p % kTableSize);
        // A run ends at the next multiple of 4096, since the table and the block rotation hold
        // only up to there. Position 4090 with n = 10 gives t = 4090 and run = 6, then t = 0 and
        // run = 4.
        const std::size_t run = std::min<std::size_t>(n - done, kTableSize - t);
        // p - t is the block's first position; its phase is computed from scratch, so rounding
        // errors do not build up from block to block.
        const double phi0 = radians_of(phase_at(p - t, step_));
        k.block_cos = static_cast<float>(std::cos(phi0));
        k.block_neg_sin = static_cast<float>(-std::sin(phi0));
        zoom_kernels::mix(bytes + 2 * done, run, cos_.data() + t, neg_sin_.data() + t, k, out_i + done,
                          out_q + done);
        done += run;
    }
}

namespace zoom_kernels {

namespace {

// The per-sample form shared by the scalar twin and the vector remainder.
// Products are fused explicitly so that both paths round identically.
void mix_one(const int8_t* pair, float cos, float neg_sin, const MixConstants& k, float* out_i, float* out_q) {
    // Which product is fused and which is rounded first must match mix_block, or the two paths
    // differ in the last bit.
    const float rot_re = std::fma(k.block_cos, cos, -(k.block_neg_sin * neg_sin));
    const float rot_im = std::fma(k.block_cos, neg_sin, k.block_neg_sin * cos);
    const float i = static_cast<float>(pair[0]) - k.dc_i;
    float q = static_cast<float>(pair[1]) - k.dc_q;
    // Must follow both DC subtractions, since cross scales the DC-free i.
    if (k.corrected) q = std::fma(k.gain, q, k.cross * i);
    *out_i = std::fma(i, rot_re, -(q * rot_im));
    *out_q = std::fma(i, rot_im, q * rot_re);
}

// 8 pairs: I bytes gathered into the low half, Q bytes into the high half.
template <bool Corrected>
void mix_block(const int8_t* bytes, const float* cos, const float* neg_sin, const __m256 (&c)[6], float* out_i,
               float* out_q) {
    const __m128i order = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i split = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), order);
    const __m256 i = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(split)), c[2]);
    __m256 q = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(split, 8))), c[3]);
    if constexpr (Corrected) q = _mm256_fmadd_ps(c[4], q, _mm256_mul_ps(c[5], i));
    const __m256 tc = _mm256_loadu_ps(cos);
    const __m256 ts = _mm256_loadu_ps(neg_sin);
    const __m256 rot_re = _mm256_fmsub_ps(c[0], tc, _mm256_mul_ps(c[1], ts));
    const __m256 rot_im = _mm256_fmadd_ps(c[0], ts, _mm256_mul_ps(c[1], tc));
    _mm256_storeu_ps(out_i, _mm256_fmsub_ps(i, rot_re, _mm256_mul_ps(q, rot_im)));
    _mm256_storeu_ps(out_q, _mm256_fmadd_ps(i, rot_im, _mm256_mul_ps(q, rot_re)));
}

template <bool Corrected>
void mix_impl(const int8_t* bytes, std::size_t n, const float* cos, const float* neg_sin, const MixConstants& k,
              float* out_i, float* out_q) {
    const __m256 c[6] = {_mm256_set1_ps(k.block_cos), _mm256_set1_ps(k.block_neg_sin), _mm256_set1_ps(k.dc_i),
                         _mm256_set1_ps(k.dc_q),      _mm256_set1_ps(k.gain),          _mm256_set1_ps(k.cross)};
    std::size_t j = 0;
    // n = 19 gives two vector steps and three single pairs, and nothing past pair n is read or
    // written.
    for (; j + 8 <= n; j += 8) mix_block<Corrected>(bytes + 2 * j, cos + j, neg_sin + j, c, out_i + j, out_q + j);
    for (; j < n; ++j) mix_one(bytes + 2 * j, cos[j], neg_sin[j], k, out_i + j, out_q + j);
}

}  // namespace

void mix(const int8_t* bytes, std::size_t n, const float* cos, const float* neg_sin, const MixConstants& k,
         float* out_i, float* out_q) {
    // Chosen once per run, which keeps the test out of the vector loop.
    if (k.corrected)
        mix_impl<true>(bytes, n, cos, neg_sin, k, out_i, out_q);
    else
        mix_impl<false>(bytes, n, cos, neg_sin, k, out_i, out_q);
}

void mix_scalar(const int8_t* bytes, std::size_t n, const float* cos, const float* neg_sin, const MixConstants& k,
                float* out_i, float* out_q) {
    for (std::size_t j = 0; j < n; ++j) mix_one(bytes + 2 * j, cos[j], neg_sin[j], k, out_i + j, out_q + j);
}

}  // namespace zoom_kernels

}  // namespace lmx
