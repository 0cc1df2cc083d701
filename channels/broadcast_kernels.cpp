/*
 * Turns complex or real float samples into sums, mixed signals and phase steps, eight lanes at a
 * time with AVX2 and FMA, and finishes each remainder with scalar code. The vector and scalar
 * forms share one rule: same operations, same order, same fusing, so a result does not depend on
 * which form computed it. A change to a polynomial, a summation order or a sign flip therefore has
 * to be made in both, including the inline twins in the header. The dot products all end in one
 * common reduction, while the mixer and oscillator derive each phase from the sample index and
 * keep no state between calls.
 */
#include "channels/broadcast_kernels.h"

#include <immintrin.h>

#include <cmath>

namespace lmx::broadcast_kernels {

namespace {

using namespace detail;

// Float addition is not associative, so the vector and scalar dot products both fold their eight
// lanes through this one order; another grouping in either would change the last bits.
float reduce(const float* s) { return ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7])); }

// The folded turn count of sample index n: the top 32 bits of n * step as a
// signed fraction of a turn.
float turns_of(uint64_t phase) { return static_cast<float>(static_cast<int32_t>(phase >> 32)) * 0x1p-32f; }

// The unsigned sums wrap modulo 2^64, which drops whole turns, and the signed cast folds the rest
// to half a turn either way: a top word of 0xC0000000 becomes -2^30, hence -0.25 turn rather than
// 0.75.
__m256 turns_of8(uint64_t phase, uint64_t step) {
    alignas(32) int32_t top[8];
    for (int l = 0; l < 8; ++l) top[l] = static_cast<int32_t>((phase + l * step) >> 32);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(top))),
                         _mm256_set1_ps(0x1p-32f));
}

// Worked example for u = 0.3: q = 1 and a = 0.05 turn = 0.314 rad. As q is odd the polynomials
// swap, giving s = cos(0.314) = 0.951, and as (q + 1) & 2 is set c = -sin(0.314) = -0.309.
[[gnu::always_inline]] inline void sincos_turns8(__m256 u, __m256& s, __m256& c) {
    // The nearest mode is fixed here, while the scalar twin's nearbyint follows the thread's
    // rounding mode; the two agree under the default mode.
    const __m256 q = _mm256_round_ps(_mm256_mul_ps(u, _mm256_set1_ps(4.0f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 a = _mm256_mul_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(0.25f), u), _mm256_set1_ps(kTwoPi));
    const __m256 z = _mm256_mul_ps(a, a);
    __m256 ps = _mm256_fmadd_ps(_mm256_set1_ps(kS3), z, _mm256_set1_ps(kS2));
    ps = _mm256_fmadd_ps(ps, z, _mm256_set1_ps(kS1));
    ps = _mm256_fmadd_ps(_mm256_mul_ps(ps, z), a, a);
    __m256 pc = _mm256_fmadd_ps(_mm256_set1_ps(kC3), z, _mm256_set1_ps(kC2));
    pc = _mm256_fmadd_ps(pc, z, _mm256_set1_ps(kC1));
    pc = _mm256_fmadd_ps(_mm256_mul_ps(pc, z), z, _mm256_fnmadd_ps(_mm256_set1_ps(0.5f), z, _mm256_set1_ps(1.0f)));
    const __m256i qi = _mm256_cvtps_epi32(q);
    // blendv looks only at each lane's top bit, so bit 0 of q is moved there. Two's complement
    // makes this and the sign masks right for negative q too: -1 acts as quadrant 3.
    const __m256 swap = _mm256_castsi256_ps(_mm256_slli_epi32(qi, 31));                     // q odd
    const __m256 sin_neg = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_srli_epi32(qi, 1), 31));  // q & 2
    const __m256 cos_neg =
        _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_srli_epi32(_mm256_add_epi32(qi, _mm256_set1_epi32(1)), 1), 31));
    const __m256 s0 = _mm256_blendv_ps(ps, pc, swap);
    const __m256 c0 = _mm256_blendv_ps(pc, ps, swap);
    s = _mm256_xor_ps(s0, sin_neg);
    c = _mm256_xor_ps(c0, cos_neg);
}

// The angle is found in the first octant from the smaller over the larger magnitude, then
// unfolded. For y = 1, x = -1 the ratio is 1, t is 0 and r is pi/4; the x < 0 step turns that into
// 3 pi/4.
[[gnu::always_inline]] inline __m256 atan2_fast8(__m256 y, __m256 x) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 ax = _mm256_andnot_ps(sign, x), ay = _mm256_andnot_ps(sign, y);
    const __m256 mn = _mm256_min_ps(ax, ay), mx = _mm256_max_ps(ax, ay);
    const __m256 zero = _mm256_setzero_ps();
    // With both inputs zero the division yields NaN, which the blend replaces by 0.
    const __m256 ratio = _mm256_blendv_ps(_mm256_div_ps(mn, mx), zero, _mm256_cmp_ps(mx, zero, _CMP_EQ_OQ));
    const __m256 big = _mm256_cmp_ps(ratio, _mm256_set1_ps(kTanEighthPi), _CMP_GT_OQ);
    const __m256 one = _mm256_set1_ps(1.0f);
    // Uses atan(r) = pi/4 + atan((r - 1) / (r + 1)), which keeps the polynomial's argument within
    // tan(pi/8), the range its coefficients are for.
    const __m256 t = _mm256_blendv_ps(ratio, _mm256_div_ps(_mm256_sub_ps(ratio, one), _mm256_add_ps(ratio, one)), big);
    const __m256 base = _mm256_and_ps(big, _mm256_set1_ps(kQuarterPi));
    const __m256 z = _mm256_mul_ps(t, t);
    __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(kA4), z, _mm256_set1_ps(kA3));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(kA2));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(kA1));
    __m256 r = _mm256_add_ps(base, _mm256_fmadd_ps(_mm256_mul_ps(p, z), t, t));
    // The two reflections must keep this order: the swap about pi/4 restores the angle for |y| >
    // |x| within the first quadrant, and only then can it be mirrored about pi/2 for negative x.
    r = _mm256_blendv_ps(r, _mm256_sub_ps(_mm256_set1_ps(kHalfPi), r), _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
    r = _mm256_blendv_ps(r, _mm256_sub_ps(_mm256_set1_ps(kPi), r), _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
    // r is not negative here, so or-ing in the sign bit of y is a negation, also for y = -0.0.
    return _mm256_or_ps(r, _mm256_and_ps(y, sign));
}

}  // namespace

float fused_dot(const float* a, const float* b, std::size_t n) {
    // For n = 45 the 32-step loop covers 0..31, the 8-step loop 32..39 and the scalar tail 40..44.
    const std::size_t whole32 = n / 32 * 32, whole8 = n / 8 * 8;
    __m256 g0 = _mm256_setzero_ps(), g1 = g0, g2 = g0, g3 = g0;
    for (std::size_t t = 0; t < whole32; t += 32) {
        g0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + t), _mm256_loadu_ps(b + t), g0);
        g1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + t + 8), _mm256_loadu_ps(b + t + 8), g1);
        g2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + t + 16), _mm256_loadu_ps(b + t + 16), g2);
        g3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + t + 24), _mm256_loadu_ps(b + t + 24), g3);
    }
    // These steps go to g0 alone, as in the other forms; spreading them over the four groups would
    // change the rounding.
    for (std::size_t t = whole32; t < whole8; t += 8) g0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + t), _mm256_loadu_ps(b + t), g0);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(g0, g1), _mm256_add_ps(g2, g3)));
    float sum = reduce(lanes);
    // The tail is added after the reduction and with std::fma, so that each product is rounded
    // once, as in the vector lanes.
    for (std::size_t t = whole8; t < n; ++t) sum = std::fma(a[t], b[t], sum);
    return sum;
}

template <std::size_t N>
void fused_dots(const float* w, const float* const (&x)[N], std::size_t n, float (&out)[N]) {
    const std::size_t whole32 = n / 32 * 32, whole8 = n / 8 * 8;
    // Every loop over the signals and the four groups is unrolled so that the
    // 4 N sums stay in registers.
    const float* signal[N];
    // For N = 3 that is 12 sums, which with the shared weight vector take 13 of the 16 AVX
    // registers.
    __m256 g[N][4];
#pragma GCC unroll 4
    for (std::size_t s = 0; s < N; ++s) {
        signal[s] = x[s];
#pragma GCC unroll 4
        for (std::size_t b = 0; b < 4; ++b) g[s][b] = _mm256_setzero_ps();
    }
    for (std::size_t t = 0; t < whole32; t += 32) {
#pragma GCC unroll 4
        for (std::size_t b = 0; b < 4; ++b) {
            const __m256 wv = _mm256_loadu_ps(w + t + 8 * b);
#pragma GCC unroll 4
            for (std::size_t s = 0; s < N; ++s) g[s][b] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(signal[s] + t + 8 * b), g[s][b]);
        }
    }
    for (std::size_t t = whole32; t < whole8; t += 8) {
        const __m256 wv = _mm256_loadu_ps(w + t);
#pragma GCC unroll 4
        for (std::size_t s = 0; s < N; ++s) g[s][0] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(signal[s] + t), g[s][0]);
    }
#pragma GCC unroll 4
    for (std::size_t s = 0; s < N; ++s) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(g[s][0], g[s][1]), _mm256_add_ps(g[s][2], g[s][3])));
        float sum = reduce(lanes);
        for (std::size_t t = whole8; t < n; ++t) sum = std::fma(w[t], signal[s][t], sum);
        out[s] = sum;
    }
}
// The template body is visible only in this source file, so these instantiations are what callers
// link against; another N needs its own line here.
template void fused_dots<2>(const float*, const float* const (&)[2], std::size_t, float (&)[2]);
template void fused_dots<3>(const float*, const float* const (&)[3], std::size_t, float (&)[3]);

float fused_dot_scalar(const float* a, const float* b, std::size_t n) {
    const std::size_t whole32 = n / 32 * 32, whole8 = n / 8 * 8;
    // One row per vector register and one column per lane of fused_dot, so the loops below
    // reproduce its rounding step by step.
    float g[4][8] = {};
    for (std::size_t t = 0; t < whole32; t += 32) {
        for (std::size_t s = 0; s < 4; ++s) {
            for (std::size_t l = 0; l < 8; ++l) g[s][l] = std::fma(a[t + 8 * s + l], b[t + 8 * s + l], g[s][l]);
        }
    }
    for (std::size_t t = whole32; t < whole8; t += 8) {
        for (std::size_t l = 0; l < 8; ++l) g[0][l] = std::fma(a[t + l], b[t + l], g[0][l]);
    }
    float lanes[8];
    for (std::size_t l = 0; l < 8; ++l) lanes[l] = (g[0][l] + g[1][l]) + (g[2][l] + g[3][l]);
    float sum = reduce(lanes);
    for (std::size_t t = whole8; t < n; ++t) sum = std::fma(a[t], b[t], sum);
    return sum;
}

void mix_down(const float* m, uint64_t first, uint64_t step, std::size_t n, float* i, float* q) {
    const std::size_t whole = n / 8 * 8;
    for (std::size_t k = 0; k < whole; k += 8) {
        __m256 s, c;
        // The phase is recomputed from the absolute index for each group, so no error builds up
        // and a signal split over several calls stays continuous. With a step of 2^62, a quarter
        // turn, index 8 gives 2^65, which wraps to phase 0.
        sincos_turns8(turns_of8((first + k) * step, step), s, c);
        const __m256 v = _mm256_loadu_ps(m + k);
        _mm256_storeu_ps(i + k, _mm256_mul_ps(c, v));
        // The sine is negated by its sign bit, making the factor exp(-j 2 pi u), which moves a
        // positive frequency down.
        _mm256_storeu_ps(q + k, _mm256_mul_ps(_mm256_xor_ps(s, _mm256_set1_ps(-0.0f)), v));
    }
    mix_down_scalar(m + whole, first + whole, step, n - whole, i + whole, q + whole);
}

void mix_down_scalar(const float* m, uint64_t first, uint64_t step, std::size_t n, float* i, float* q) {
    for (std::size_t k = 0; k < n; ++k) {
        float s, c;
        sincos_turns(turns_of((first + k) * step), s, c);
        i[k] = c * m[k];
        q[k] = -s * m[k];
    }
}

void oscillator(uint64_t phase, uint64_t step, std::size_t n, float* c, float* s) {
    const std::size_t whole = n / 8 * 8;
    for (std::size_t k = 0; k < whole; k += 8) {
        __m256 vs, vc;
        sincos_turns8(turns_of8(phase + k * step, step), vs, vc);
        _mm256_storeu_ps(c + k, vc);
        _mm256_storeu_ps(s + k, vs);
    }
    // The tail starts at the phase that sample whole would have had in the loop, so there is no
    // step at the seam.
    oscillator_scalar(phase + whole * step, step, n - whole, c + whole, s + whole);
}

void oscillator_scalar(uint64_t phase, uint64_t step, std::size_t n, float* c, float* s) {
    for (std::size_t k = 0; k < n; ++k) sincos_turns(turns_of(phase + k * step), s[k], c[k]);
}

void atan2_each(const float* y, const float* x, std::size_t n, float* out) {
    const std::size_t whole = n / 8 * 8;
    for (std::size_t k = 0; k < whole; k += 8) {
        _mm256_storeu_ps(out + k, atan2_fast8(_mm256_loadu_ps(y + k), _mm256_loadu_ps(x + k)));
    }
    atan2_each_scalar(y + whole, x + whole, n - whole, out + whole);
}

void atan2_each_scalar(const float* y, const float* x, std::size_t n, float* out) {
    for (std::size_t k = 0; k < n; ++k) out[k] = atan2_fast(y[k], x[k]);
}

void phase_steps(const float* iq, float prev_i, float prev_q, std::size_t n, float scale, float* out) {
    const std::size_t whole = n / 8 * 8;
    // De-interleaves 8 complex pairs: i and q each in lanes 0..7.
    auto split = [](const float* p, __m256& i, __m256& q) {
        // The shuffle works within 128-bit halves and leaves i0 i1 i4 i5 | i2 i3 i6 i7; the
        // permutation then swaps the middle pairs to restore sample order.
        const __m256 lo = _mm256_loadu_ps(p), hi = _mm256_loadu_ps(p + 8);
        const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
        i = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), order);
        q = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)), order);
    };
    // Holds the predecessors of samples 0..7: the caller's previous sample, then samples 0..6.
    // Later groups load theirs one pair back in iq, which for the first group would read before
    // the array.
    float first[16];
    if (whole > 0) {
        first[0] = prev_i;
        first[1] = prev_q;
        for (int v = 2; v < 16; ++v) first[v] = iq[v - 2];
    }
    for (std::size_t k = 0; k < whole; k += 8) {
        __m256 vi, vq, vpi, vpq;
        split(iq + 2 * k, vi, vq);
        split(k == 0 ? first : iq + 2 * k - 2, vpi, vpq);
        const __m256 re = _mm256_fmadd_ps(vi, vpi, _mm256_mul_ps(vq, vpq));
        const __m256 im = _mm256_fmadd_ps(vq, vpi, _mm256_xor_ps(_mm256_mul_ps(vi, vpq), _mm256_set1_ps(-0.0f)));
        _mm256_storeu_ps(out + k, _mm256_mul_ps(atan2_fast8(im, re), _mm256_set1_ps(scale)));
    }
    // The scalar tail needs the last sample the vector loop handled, for whole = 8 the pair
    // iq[14], iq[15]. With no whole group the caller's previous sample passes through unchanged.
    if (whole > 0) {
        prev_i = iq[2 * whole - 2];
        prev_q = iq[2 * whole - 1];
    }
    phase_steps_scalar(iq + 2 * whole, prev_i, prev_q, n - whole, scale, out + whole);
}

void phase_steps_scalar(const float* iq, float prev_i, float prev_q, std::size_t n, float scale, float* out) {
    for (std::size_t k = 0; k < n; ++k) {
        const float i = iq[2 * k], q = iq[2 * k + 1];
        // The product with the conjugate of the previous sample has the phase advance as its
        // angle: from (1, 0) to (0, 1) re = 0 and im = 1, so the output is pi/2 times scale.
        const float re = std::fma(i, prev_i, q * prev_q);
        const float im = std::fma(q, prev_i, -(i * prev_q));
        out[k] = atan2_fast(im, re) * scale;
        prev_i = i;
        prev_q = q;
    }
}

}  // namespace lmx::broadcast_kernels
