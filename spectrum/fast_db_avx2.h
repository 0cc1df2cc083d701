// The AVX2 form of fast_db, 8 values a step, for kernels that convert as part
// of a larger per-value operation. Bit-identical to fast_db (spectrum/fast_db.h).
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace lmx::fast_db_detail {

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

inline __m256 fast_db8(__m256 x) {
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

}  // namespace lmx::fast_db_detail
