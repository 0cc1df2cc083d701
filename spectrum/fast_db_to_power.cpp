#include "spectrum/fast_db_to_power.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace lmx {
namespace {

// Both paths run the same operations in the same order, with explicit fused
// multiply-adds, so vector and scalar results agree bit for bit.
constexpr float kLog2Of10Over10 = 0.3321928f;
constexpr float kLn2 = 0.6931472f;
constexpr float kExponentLimit = 126.0f;
constexpr float kC6 = 0.0013888889f;
constexpr float kC5 = 0.008333334f;
constexpr float kC4 = 0.041666668f;
constexpr float kC3 = 0.16666667f;
constexpr float kC2 = 0.5f;

// e^f for |f| <= ln2 / 2 by its Taylor polynomial of degree 6.
float exp_near_zero(float f) {
    float p = std::fma(kC6, f, kC5);
    p = std::fma(p, f, kC4);
    p = std::fma(p, f, kC3);
    p = std::fma(p, f, kC2);
    p = std::fma(p, f, 1.0f);
    return std::fma(p, f, 1.0f);
}

__m256 exp_near_zero8(__m256 f) {
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(kC6), f, _mm256_set1_ps(kC5));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(kC4));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(kC3));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(kC2));
    p = _mm256_fmadd_ps(p, f, one);
    return _mm256_fmadd_ps(p, f, one);
}

// Rounds to the nearest integer, halves away from zero (as std::round).
__m256 round_half_away8(__m256 t) {
    const __m256 whole = _mm256_round_ps(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 sign_bit = _mm256_set1_ps(-0.0f);
    const __m256 fraction = _mm256_andnot_ps(sign_bit, _mm256_sub_ps(t, whole));  // exact
    const __m256 step = _mm256_or_ps(_mm256_and_ps(t, sign_bit), _mm256_set1_ps(1.0f));
    const __m256 carry = _mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ);
    return _mm256_add_ps(whole, _mm256_and_ps(carry, step));
}

__m256 fast_db_to_power8(__m256 v) {
    __m256 t = _mm256_mul_ps(v, _mm256_set1_ps(kLog2Of10Over10));
    // min then max with the constant second: a NaN lane ends at the upper limit, as in the scalar form.
    t = _mm256_max_ps(_mm256_min_ps(t, _mm256_set1_ps(kExponentLimit)), _mm256_set1_ps(-kExponentLimit));
    const __m256 n = round_half_away8(t);
    const __m256 f = _mm256_mul_ps(_mm256_sub_ps(t, n), _mm256_set1_ps(kLn2));
    const __m256i biased = _mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127));
    const __m256 two_to_n = _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23));
    return _mm256_mul_ps(two_to_n, exp_near_zero8(f));
}

}  // namespace

float fast_db_to_power(float v) {
    float t = v * kLog2Of10Over10;
    t = t < kExponentLimit ? t : kExponentLimit;    // MINPS order: NaN gives the limit
    t = t > -kExponentLimit ? t : -kExponentLimit;  // MAXPS order
    const float n = std::round(t);
    const float f = (t - n) * kLn2;
    const float two_to_n = std::bit_cast<float>(static_cast<uint32_t>(static_cast<int32_t>(n) + 127) << 23);
    return two_to_n * exp_near_zero(f);
}

void fast_db_to_power_array(const float* in, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, fast_db_to_power8(_mm256_loadu_ps(in + i)));
    for (; i < n; ++i) out[i] = fast_db_to_power(in[i]);
}

void fast_db_to_power_array_scalar(const float* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = fast_db_to_power(in[i]);
}

}  // namespace lmx
