/*
 * Computes the dot product that resamples the demodulated signal, once with AVX2 and once in
 * scalar code. Both leave eight partial sums to a shared finish.
 */
#include "channels/demod_kernels.h"

#include <immintrin.h>

#include <cmath>

namespace lmx::demod_kernels {

namespace {

float finish(float sums[8], const float* a, const float* b, std::size_t from, std::size_t n) {
    // Float addition is not associative, so this order is part of the result; sharing it keeps the
    // twins identical, including the tail of n mod 8 products.
    float total = ((sums[0] + sums[4]) + (sums[2] + sums[6])) + ((sums[1] + sums[5]) + (sums[3] + sums[7]));
    for (std::size_t t = from; t < n; ++t) total = std::fma(a[t], b[t], total);
    return total;
}

}  // namespace

float dot(const float* a, const float* b, std::size_t n) {
    __m256 acc = _mm256_setzero_ps();
    std::size_t t = 0;
    for (; t + 8 <= n; t += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + t), _mm256_loadu_ps(b + t), acc);
    alignas(32) float sums[8];
    _mm256_store_ps(sums, acc);
    return finish(sums, a, b, t, n);
}

float dot_scalar(const float* a, const float* b, std::size_t n) {
    float sums[8] = {};
    std::size_t t = 0;
    for (; t + 8 <= n; t += 8) {
        for (std::size_t l = 0; l < 8; ++l) sums[l] = std::fma(a[t + l], b[t + l], sums[l]);
    }
    return finish(sums, a, b, t, n);
}

}  // namespace lmx::demod_kernels
