#include "spectrum/fast_db.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lmx {
namespace {

// Both paths evaluate the same operations in the same order, with explicit
// fused multiply-adds, so the vector and scalar results agree bit for bit.
constexpr float kFloor = 1.0e-30f;  // bit pattern 0x0DA24260
constexpr float kSqrt2 = 1.4142135f;
constexpr float kLn2 = 0.6931472f;
constexpr float kDbPerNeper = 4.3429446f;  // 10 / ln 10
constexpr float kC9 = 0.11111111f;
constexpr float kC7 = 0.14285715f;
constexpr float kC5 = 0.2f;
constexpr float kC3 = 0.33333334f;
constexpr uint32_t kMantissaMask = 0x007FFFFFu;
constexpr uint32_t kExponentOne = 0x3F800000u;

static_assert(std::bit_cast<uint32_t>(kFloor) == 0x0DA24260u);

__m256 fast_db8(__m256 x) {
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 valid = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(kFloor), _CMP_GE_OQ),  // false for NaN
                                       _mm256_cmp_ps(x, inf, _CMP_LT_OQ));
    x = _mm256_blendv_ps(_mm256_set1_ps(kFloor), x, valid);

    const __m256i bits = _mm256_castps_si256(x);
    __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(kMantissaMask)),
                                                   _mm256_set1_epi32(kExponentOne)));
    const __m256 above = _mm256_cmp_ps(m, _mm256_set1_ps(kSqrt2), _CMP_GT_OQ);
    m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), above);
    exponent = _mm256_sub_epi32(exponent, _mm256_castps_si256(above));  // mask lanes are -1

    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 b = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
    const __m256 c = _mm256_mul_ps(b, b);
    __m256 p = _mm256_fmadd_ps(c, _mm256_set1_ps(kC9), _mm256_set1_ps(kC7));
    p = _mm256_fmadd_ps(p, c, _mm256_set1_ps(kC5));
    p = _mm256_fmadd_ps(p, c, _mm256_set1_ps(kC3));
    p = _mm256_fmadd_ps(p, c, one);
    const __m256 e_ln2 = _mm256_mul_ps(_mm256_cvtepi32_ps(exponent), _mm256_set1_ps(kLn2));
    const __m256 ln = _mm256_fmadd_ps(p, _mm256_add_ps(b, b), e_ln2);
    return _mm256_mul_ps(ln, _mm256_set1_ps(kDbPerNeper));
}

}  // namespace

float fast_db(float x) {
    if (!(x >= kFloor) || !(x < std::numeric_limits<float>::infinity())) x = kFloor;

    const uint32_t bits = std::bit_cast<uint32_t>(x);
    int32_t exponent = static_cast<int32_t>(bits >> 23) - 127;
    float m = std::bit_cast<float>((bits & kMantissaMask) | kExponentOne);
    if (m > kSqrt2) {
        m *= 0.5f;
        exponent += 1;
    }

    const float b = (m - 1.0f) / (m + 1.0f);
    const float c = b * b;
    float p = std::fma(c, kC9, kC7);
    p = std::fma(p, c, kC5);
    p = std::fma(p, c, kC3);
    p = std::fma(p, c, 1.0f);
    const float e_ln2 = static_cast<float>(exponent) * kLn2;
    const float ln = std::fma(p, b + b, e_ln2);
    return ln * kDbPerNeper;
}

void fast_db_array(const float* in, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, fast_db8(_mm256_loadu_ps(in + i)));
    for (; i < n; ++i) out[i] = fast_db(in[i]);
}

void fast_db_array_scalar(const float* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = fast_db(in[i]);
}

}  // namespace lmx
