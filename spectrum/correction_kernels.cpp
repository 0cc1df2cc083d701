#include "spectrum/correction_kernels.h"

#include <immintrin.h>

#include <algorithm>

namespace lmx::correction_kernels {
namespace {

// A step adds at most 2^16 to a 32-bit lane (two madds of I*I + Q*Q with
// I = Q = -128), so 2^14 steps stay below 2^31 before the lanes are widened.
constexpr std::size_t kStepsPerFlush = 1u << 14;

int64_t lane_sum(__m256i v) {
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    int64_t s = 0;
    for (int32_t x : lanes) s += x;
    return s;
}

}  // namespace

IqMoments iq8_moments_scalar(const int8_t* bytes, std::size_t pairs) {
    IqMoments m;
    for (std::size_t j = 0; j < pairs; ++j) {
        const int64_t i = bytes[2 * j];
        const int64_t q = bytes[2 * j + 1];
        m.i += i;
        m.q += q;
        m.ii += i * i;
        m.qq += q * q;
        m.iq += i * q;
    }
    return m;
}

// Each 16-bit lane pair holds (I, Q) of one sample; madd against masks and
// the swapped pair gives I, I + Q, I*I, I*I + Q*Q and I*Q per 32-bit lane.
IqMoments iq8_moments(const int8_t* bytes, std::size_t pairs) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i i_only = _mm256_set1_epi32(0x0000FFFF);
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                                          5, 10, 11, 8, 9, 14, 15, 12, 13);
    IqMoments m;
    std::size_t j = 0;
    while (j + 16 <= pairs) {
        const std::size_t steps = std::min(kStepsPerFlush, (pairs - j) / 16);
        __m256i s_i = _mm256_setzero_si256(), s_iq_sum = s_i, s_ii = s_i, s_sq = s_i, s_x = s_i;
        for (std::size_t k = 0; k < steps; ++k, j += 16) {
            const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 2 * j));
            for (const __m128i half : {_mm256_castsi256_si128(raw), _mm256_extracti128_si256(raw, 1)}) {
                const __m256i x = _mm256_cvtepi8_epi16(half);
                const __m256i xi = _mm256_and_si256(x, i_only);
                s_i = _mm256_add_epi32(s_i, _mm256_madd_epi16(xi, ones));
                s_iq_sum = _mm256_add_epi32(s_iq_sum, _mm256_madd_epi16(x, ones));
                s_ii = _mm256_add_epi32(s_ii, _mm256_madd_epi16(xi, xi));
                s_sq = _mm256_add_epi32(s_sq, _mm256_madd_epi16(x, x));
                s_x = _mm256_add_epi32(s_x, _mm256_madd_epi16(xi, _mm256_shuffle_epi8(x, swap)));
            }
        }
        const int64_t i = lane_sum(s_i);
        const int64_t ii = lane_sum(s_ii);
        m.i += i;
        m.q += lane_sum(s_iq_sum) - i;
        m.ii += ii;
        m.qq += lane_sum(s_sq) - ii;
        m.iq += lane_sum(s_x);
    }
    const IqMoments tail = iq8_moments_scalar(bytes + 2 * j, pairs - j);
    m.i += tail.i;
    m.q += tail.q;
    m.ii += tail.ii;
    m.qq += tail.qq;
    m.iq += tail.iq;
    return m;
}

}  // namespace lmx::correction_kernels
