#include "engine/clip_meter.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>

namespace lmx {
namespace {

constexpr uint32_t kFullScale = 127;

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

ClipReading clip_meter(const int8_t* bytes, std::size_t n_samples) {
    ClipReading reading;
    // |x| as an unsigned byte: |-128| is 0x80 = 128.
    const __m256i full_scale = _mm256_set1_epi8(static_cast<char>(kFullScale));
    __m256i peak = _mm256_setzero_si256();
    uint64_t clipped = 0;
    std::size_t i = 0;
    for (; i + 16 <= n_samples; i += 16) {
        const __m256i magnitudes = _mm256_abs_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 2 * i)));
        peak = _mm256_max_epu8(peak, magnitudes);
        const __m256i at_full_scale = _mm256_cmpeq_epi8(_mm256_max_epu8(magnitudes, full_scale), magnitudes);
        const auto byte_mask = static_cast<uint32_t>(_mm256_movemask_epi8(at_full_scale));
        // Bit 2j is sample j's I byte, bit 2j + 1 its Q byte.
        clipped += static_cast<uint64_t>(std::popcount((byte_mask | (byte_mask >> 1)) & 0x55555555u));
    }
    reading.clipped = clipped;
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
