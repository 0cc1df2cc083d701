/*
 * Scans raw I/Q pairs for a power crossing or for the largest power, eight samples at a time while
 * whole vectors remain, then hands the tail to the scalar twin from the index the vector loop
 * reached.
 */
#include "timedomain/if_power_kernels.h"

#include <immintrin.h>

#include <algorithm>

namespace lmx::if_power_kernels {
namespace {

// p of 8 samples (16 bytes) as 8 int32.
inline __m256i powers8(const int8_t* iq, uint32_t k) {
    const __m256i x = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(iq + 2 * std::size_t{k})));
    return _mm256_madd_epi16(x, x);
}

}  // namespace

uint32_t find(const int8_t* iq, uint32_t from, uint32_t to, int32_t threshold, bool below) {
    uint32_t k = from;
    // The vector comparison is a strict greater-than, so p >= 100 is tested as p > 99, while
    // `below` swaps the operands instead.
    const __m256i limit = _mm256_set1_epi32(below ? threshold : threshold - 1);
    for (; k + 8 <= to; k += 8) {
        const __m256i p = powers8(iq, k);
        const __m256i hit = below ? _mm256_cmpgt_epi32(limit, p) : _mm256_cmpgt_epi32(p, limit);
        if (const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(hit))) {
            // The mask has one bit per lane, the lowest for the earliest sample: 0b00101000 gives
            // k + 3.
            return k + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
    return find_scalar(iq, k, to, threshold, below);
}

uint32_t find_scalar(const int8_t* iq, uint32_t from, uint32_t to, int32_t threshold, bool below) {
    for (uint32_t k = from; k < to; ++k) {
        const int32_t p = power_at(iq, k);
        if (below ? p < threshold : p >= threshold) return k;
    }
    return to;
}

int32_t largest(const int8_t* iq, uint32_t from, uint32_t to) {
    uint32_t k = from;
    // Lower than any power, so a range shorter than a vector leaves the result to the scalar tail.
    __m256i best = _mm256_set1_epi32(-1);
    for (; k + 8 <= to; k += 8) best = _mm256_max_epi32(best, powers8(iq, k));
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), best);
    return std::max(*std::max_element(lanes, lanes + 8), largest_scalar(iq, k, to));
}

int32_t largest_scalar(const int8_t* iq, uint32_t from, uint32_t to) {
    int32_t best = -1;
    for (uint32_t k = from; k < to; ++k) best = std::max(best, power_at(iq, k));
    return best;
}

}  // namespace lmx::if_power_kernels
