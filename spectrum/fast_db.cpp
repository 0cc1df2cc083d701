/*
 * Converts power to decibels by splitting the float into exponent and mantissa and summing a short
 * series for the mantissa's logarithm, singly or through fast_db8.
 */
#include "spectrum/fast_db.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "spectrum/fast_db_avx2.h"

namespace lmx {

using namespace fast_db_detail;

float fast_db(float x) {
    if (!(x >= kFloor) || !(x < std::numeric_limits<float>::infinity())) x = kFloor;

    const uint32_t bits = std::bit_cast<uint32_t>(x);
    int32_t exponent = static_cast<int32_t>(bits >> 23) - 127;
    float m = std::bit_cast<float>((bits & kMantissaMask) | kExponentOne);
    // Keeps m between about 0.707 and 1.414, where the short series is accurate: 100 is 1.5625 *
    // 2^6 and becomes 0.78125 * 2^7.
    if (m > kSqrt2) {
        m *= 0.5f;
        exponent += 1;
    }

    // Uses ln m = 2 * atanh(b); p approximates atanh(b) / b in powers of c.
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
