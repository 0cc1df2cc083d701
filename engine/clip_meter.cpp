/*
 * Measures clipping and peak magnitude over interleaved I/Q bytes. The vector path counts in
 * 16-bit lanes, empties them into a 64-bit total after each chunk, and leaves fewer than 16
 * samples to meter_one. The scalar twin runs meter_one on every sample, so both paths must keep
 * the same threshold and magnitude rule.
 */
#include "engine/clip_meter.h"

#include <immintrin.h>

#include <algorithm>

namespace lmx {
namespace {

constexpr uint32_t kFullScale = 127;

// Widening before the negation lets -128 become 128, which int8 cannot hold.
uint32_t magnitude(int8_t v) { return v < 0 ? static_cast<uint32_t>(-int32_t{v}) : static_cast<uint32_t>(v); }

void meter_one(const int8_t* sample, ClipReading& reading) {
    const uint32_t larger = std::max(magnitude(sample[0]), magnitude(sample[1]));
    if (larger >= kFullScale) ++reading.clipped;
    reading.peak = std::max(reading.peak, larger);
}

// Largest unsigned byte of a vector.
uint32_t horizontal_max_u8(__m256i v) {
    __m128i m = _mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFF);
}

}  // namespace

// The clip counts of up to kChunk steps of 16 samples stay below 2^15 in
// their 16-bit lanes.
constexpr std::size_t kChunk = 32767;

ClipReading clip_meter(const int8_t* bytes, std::size_t n_samples) {
    ClipReading reading;
    // |x| as an unsigned byte: |-128| is 0x80 = 128; |x| - 126, saturated, is
    // not 0 where |x| >= 127, so a sample's 16-bit word is not 0 where it clips.
    const __m256i below_full_scale = _mm256_set1_epi8(static_cast<char>(kFullScale - 1));
    const __m256i one = _mm256_set1_epi16(1);
    __m256i peak = _mm256_setzero_si256();
    uint64_t clipped = 0;
    std::size_t i = 0;
    while (i + 16 <= n_samples) {
        // Only whole steps enter a chunk. With 50 samples, end is 48: one double step, one single
        // step, and two samples for the scalar tail.
        const std::size_t end = i + 16 * std::min(kChunk, (n_samples - i) / 16);
        __m256i counts = _mm256_setzero_si256();
        auto take16 = [&](std::size_t at) {
            const __m256i magnitudes =
                _mm256_abs_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 2 * at)));
            peak = _mm256_max_epu8(peak, magnitudes);
            const __m256i over = _mm256_subs_epu8(magnitudes, below_full_scale);
            counts = _mm256_add_epi16(counts, _mm256_min_epu16(over, one));
        };
        for (; i + 32 <= end; i += 32) {
            take16(i);
            take16(i + 16);
        }
        if (i < end) take16(i);
        i = end;
        alignas(32) int32_t sums[8];
        // madd reads the lanes as signed, hence the limit of 32767 steps per chunk; each 32-bit
        // sum is then at most 65534.
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums), _mm256_madd_epi16(counts, one));
        for (const int32_t sum : sums) clipped += static_cast<uint64_t>(sum);
    }
    reading.clipped = clipped;
    // Must precede the tail loop, which raises this peak further and adds to the count.
    reading.peak = horizontal_max_u8(peak);
    for (; i < n_samples; ++i) meter_one(bytes + 2 * i, reading);
    return reading;
}

ClipReading clip_meter_scalar(const int8_t* bytes, std::size_t n_samples) {
    ClipReading reading;
    for (std::size_t i = 0; i < n_samples; ++i) meter_one(bytes + 2 * i, reading);
    return reading;
}

}  // namespace lmx
