// Vector kernels of the FM broadcast decoder: dot products with four
// independent sums, the oscillator and mixer of a 64-bit phase, float sine,
// cosine and atan2, and the instantaneous frequency of complex samples. Each
// AVX2 kernel beside its scalar twin, bit-identical to it (fma where the
// kernel fuses, the same order of operations).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace lmx::broadcast_kernels {

// sum over t < n of a[t] * b[t], in float. 32 running sums over whole steps
// of 32 (sum l takes t = l mod 32, one fma rounding each), the whole steps of
// 8 after them into sums 0..7; the four groups of 8 added lane-wise as
// (g0 + g1) + (g2 + g3), the 8 lanes as ((s0 + s4) + (s2 + s6)) + ((s1 + s5) +
// (s3 + s7)), then the remaining products one by one with fma. NaN in, NaN out.
float fused_dot(const float* a, const float* b, std::size_t n);
float fused_dot_scalar(const float* a, const float* b, std::size_t n);

// fused_dot(w, x[s], n) for N = 2 or 3 signals at once (one load of w for N
// products): out[s] bit-identical to fused_dot(w, x[s], n).
template <std::size_t N>
void fused_dots(const float* w, const float* const (&x)[N], std::size_t n, float (&out)[N]);

namespace detail {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kHalfPi = 1.57079632679489661923f;
constexpr float kQuarterPi = 0.78539816339744830962f;
constexpr float kTanEighthPi = 0.41421356237309504880f;
// sin and cos on [-pi/4, pi/4], atan on [-tan(pi/8), tan(pi/8)].
constexpr float kS1 = -1.6666654611e-1f, kS2 = 8.3321608736e-3f, kS3 = -1.9515295891e-4f;
constexpr float kC1 = 4.166664568298827e-2f, kC2 = -1.388731625493765e-3f, kC3 = 2.443315711809948e-5f;
constexpr float kA1 = -3.33329491539e-1f, kA2 = 1.99777106478e-1f, kA3 = -1.38776856032e-1f, kA4 = 8.05374449538e-2f;

}  // namespace detail

// sin and cos of 2 pi u for |u| <= 0.5 (turns), float polynomials on the
// nearest quarter turn's remainder; error a few 1e-8 absolute.
inline void sincos_turns(float u, float& s, float& c) {
    using namespace detail;
    const float q = std::nearbyint(u * 4.0f);
    const float a = std::fma(-q, 0.25f, u) * kTwoPi;
    const float z = a * a;
    float ps = std::fma(kS3, z, kS2);
    ps = std::fma(ps, z, kS1);
    ps = std::fma(ps * z, a, a);
    float pc = std::fma(kC3, z, kC2);
    pc = std::fma(pc, z, kC1);
    pc = std::fma(pc * z, z, std::fma(-0.5f, z, 1.0f));
    const int quadrant = static_cast<int>(q) & 3;
    const float s0 = (quadrant & 1) ? pc : ps;
    const float c0 = (quadrant & 1) ? ps : pc;
    s = (quadrant & 2) ? -s0 : s0;
    c = ((quadrant + 1) & 2) ? -c0 : c0;
}

// atan2(y, x) in float for finite inputs, 0 when both are 0; error about
// 1e-7 rad.
inline float atan2_fast(float y, float x) {
    using namespace detail;
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float mn = ax < ay ? ax : ay, mx = ax > ay ? ax : ay;  // as the vector min and max
    const float ratio = mx == 0.0f ? 0.0f : mn / mx;
    const bool big = ratio > kTanEighthPi;
    const float t = big ? (ratio - 1.0f) / (ratio + 1.0f) : ratio;
    const float z = t * t;
    float p = std::fma(kA4, z, kA3);
    p = std::fma(p, z, kA2);
    p = std::fma(p, z, kA1);
    float r = (big ? kQuarterPi : 0.0f) + std::fma(p * z, t, t);
    if (ay > ax) r = kHalfPi - r;
    if (x < 0.0f) r = kPi - r;
    return std::signbit(y) ? -r : r;
}

// Mixing down by a 64-bit phase: for k < n, with turns u = (first + k) *
// step / 2^64 folded into [-0.5, 0.5): i[k] = cos(2 pi u) m[k], q[k] =
// -sin(2 pi u) m[k].
void mix_down(const float* m, uint64_t first, uint64_t step, std::size_t n, float* i, float* q);
void mix_down_scalar(const float* m, uint64_t first, uint64_t step, std::size_t n, float* i, float* q);

// An oscillator by a 64-bit phase: c[k] = cos(2 pi u), s[k] = sin(2 pi u) with
// turns u = (phase + k * step) / 2^64 folded into [-0.5, 0.5).
void oscillator(uint64_t phase, uint64_t step, std::size_t n, float* c, float* s);
void oscillator_scalar(uint64_t phase, uint64_t step, std::size_t n, float* c, float* s);

// out[k] = atan2_fast(y[k], x[k]).
void atan2_each(const float* y, const float* x, std::size_t n, float* out);
void atan2_each_scalar(const float* y, const float* x, std::size_t n, float* out);

// Instantaneous frequency: out[k] = atan2_fast(Im(x[k] conj(x[k-1])),
// Re(...)) * scale for complex float pairs x, x[-1] = (prev_i, prev_q); the
// cross products in float with fma as Re = fma(i, pi, q * pq), Im = fma(q,
// pi, -(i * pq)). 0 when both parts are 0.
void phase_steps(const float* iq, float prev_i, float prev_q, std::size_t n, float scale, float* out);
void phase_steps_scalar(const float* iq, float prev_i, float prev_q, std::size_t n, float scale, float* out);

}  // namespace lmx::broadcast_kernels
