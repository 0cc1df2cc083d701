/*
 * Fills buffers with consecutive counts, as floats or as 16-bit words, using AVX2 for whole blocks
 * and the scalar versions for the tail. The float entry point chooses the conversion by the
 * largest count it will reach. The processor must support AVX2, as nothing here tests for it.
 */
#include "shm/pattern_fill.h"

#include <immintrin.h>

#include <cstdint>

namespace lmx {
namespace {

// Every conversion path rounds the exact count once, to nearest, as the
// direct conversion does: counts up to 2^31 - 1 are exact in an int32, up to
// 2^53 in a double.
constexpr uint64_t kExactInInt32 = uint64_t{INT32_MAX};
constexpr uint64_t kExactInDouble = uint64_t{1} << 53;

void store_u16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// Counts below 2^31 convert from 32-bit integers, 8 at a time.
void fill_counting_floats_int32(float* out, uint32_t first, uint32_t n) {
    __m256i counts =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(first)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i step = _mm256_set1_epi32(8);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(counts));
        counts = _mm256_add_epi32(counts, step);
    }
    fill_counting_floats_scalar(out + i, first + i, n - i);
}

// Larger counts up to 2^53 convert from doubles, 4 at a time.
void fill_counting_floats_double(float* out, uint64_t first, uint32_t n) {
    __m256d low = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    __m256d high = _mm256_add_pd(low, _mm256_set1_pd(4.0));
    const __m256d step = _mm256_set1_pd(8.0);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // _mm256_set_m128 takes the upper half first, so `low` lands at the lower addresses.
        _mm256_storeu_ps(out + i, _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low)));
        low = _mm256_add_pd(low, step);
        high = _mm256_add_pd(high, step);
    }
    fill_counting_floats_scalar(out + i, first + i, n - i);
}

}  // namespace

void fill_counting_floats_scalar(float* out, uint64_t first, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(first + i);
}

void fill_counting_floats(float* out, uint64_t first, uint32_t n) {
    // Testing n first keeps the subtraction from wrapping, and subtracting avoids an overflow in
    // first + n. With n = 16, the largest first accepted is 2147483631, whose last count is
    // 2147483646.
    if (n <= kExactInInt32 && first <= kExactInInt32 - n) {
        fill_counting_floats_int32(out, static_cast<uint32_t>(first), n);
    } else if (first <= kExactInDouble - n) {
        fill_counting_floats_double(out, first, n);
    } else {
        fill_counting_floats_scalar(out, first, n);
    }
}

void fill_counting_u16_scalar(uint8_t* out, uint32_t first, uint32_t n) {
    // The index is widened before doubling, as 2 * i would wrap in 32 bits from i = 2^31.
    for (uint32_t i = 0; i < n; ++i) store_u16(out + 2 * static_cast<uint64_t>(i), first + i);
}

void fill_counting_u16(uint8_t* out, uint32_t first, uint32_t n) {
    // Lanes wrap modulo 65536 just as store_u16 drops the upper bits: first = 65530 gives 65530 to
    // 65535, then 0 to 9. The x86 byte order makes the stored words little-endian.
    __m256i words = _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(first)),
                                     _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m256i step = _mm256_set1_epi16(16);
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * static_cast<uint64_t>(i)), words);
        words = _mm256_add_epi16(words, step);
    }
    fill_counting_u16_scalar(out + 2 * static_cast<uint64_t>(i), first + i, n - i);
}

}  // namespace lmx
