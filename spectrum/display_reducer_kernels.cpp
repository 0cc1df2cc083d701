/*
 * Applies one small operation per value to float arrays, or folds them into float or double
 * accumulators. Each public kernel gives run8 a vector step and a one-value step, and its twin
 * gives run1 the same one-value step. Their results agree because the one-value helpers copy the
 * operand order, comparisons and fused rounding of the intrinsics, so the two forms must be
 * changed together. Loads and stores are the unaligned kind, so callers may pass any offset into a
 * buffer. The processor must support AVX and FMA.
 */
#include "spectrum/display_reducer_kernels.h"

#include <immintrin.h>

#include <cmath>
#include <limits>

namespace lmx::reducer_kernels {
namespace {

constexpr float kPowerFloor = 1.0e-30f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Runs `vector_step(i)` for every full group of 8 and `one(i)` for the rest.
template <typename VectorStep, typename One>
void run8(std::size_t n, VectorStep vector_step, One one) {
    // For n = 19 the vector step runs at 0 and 8, and the single step at 16, 17 and 18. Testing i
    // + 8 <= n also works for n below 8, where n - 8 would wrap.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) vector_step(i);
    for (; i < n; ++i) one(i);
}

template <typename One>
void run1(std::size_t n, One one) {
    for (std::size_t i = 0; i < n; ++i) one(i);
}

// The per-value operations shared by the remainders and the scalar twins.
float floor_one(float p) { return p >= kPowerFloor && p < kInfinity ? p : kPowerFloor; }
// Flooring first keeps a negative or NaN power from giving a NaN root; such input yields about
// 1e-15.
float sqrt_one(float p) { return std::sqrt(floor_one(p)); }
// With s = 10, fresh = 20 and coef = 0.25 the result is 12.5. A separate multiply and add would
// round twice and could differ from the vector form in the last bit.
float filter_one(float s, float fresh, float coef) { return std::fma(fresh - s, coef, s); }
// A comparison with NaN is false, so b is returned: (NaN, 5) gives 5 and (5, NaN) gives NaN.
// std::max would return a instead.
float max_one(float a, float b) { return a > b ? a : b; }  // MAXPS(a, b)
float min_one(float a, float b) { return a < b ? a : b; }  // MINPS(a, b)

__m256 floor8(__m256 p) {
    // Both comparisons are ordered, so a NaN lane fails them and the blend puts the floor there.
    const __m256 valid = _mm256_and_ps(_mm256_cmp_ps(p, _mm256_set1_ps(kPowerFloor), _CMP_GE_OQ),
                                       _mm256_cmp_ps(p, _mm256_set1_ps(kInfinity), _CMP_LT_OQ));
    return _mm256_blendv_ps(_mm256_set1_ps(kPowerFloor), p, valid);
}

}  // namespace

void floor_power(const float* in, float* out, std::size_t n) {
    run8(n, [&](std::size_t i) { _mm256_storeu_ps(out + i, floor8(_mm256_loadu_ps(in + i))); },
         [&](std::size_t i) { out[i] = floor_one(in[i]); });
}
void floor_power_scalar(const float* in, float* out, std::size_t n) {
    run1(n, [&](std::size_t i) { out[i] = floor_one(in[i]); });
}

void sqrt_power(const float* in, float* out, std::size_t n) {
    run8(n, [&](std::size_t i) { _mm256_storeu_ps(out + i, _mm256_sqrt_ps(floor8(_mm256_loadu_ps(in + i)))); },
         [&](std::size_t i) { out[i] = sqrt_one(in[i]); });
}
void sqrt_power_scalar(const float* in, float* out, std::size_t n) {
    run1(n, [&](std::size_t i) { out[i] = sqrt_one(in[i]); });
}

void square(const float* in, float* out, std::size_t n) {
    run8(n,
         [&](std::size_t i) {
             const __m256 v = _mm256_loadu_ps(in + i);
             _mm256_storeu_ps(out + i, _mm256_mul_ps(v, v));
         },
         [&](std::size_t i) { out[i] = in[i] * in[i]; });
}
void square_scalar(const float* in, float* out, std::size_t n) {
    run1(n, [&](std::size_t i) { out[i] = in[i] * in[i]; });
}

// Reads the old smoothed values, so the caller must have filled them before the first call.
void video_filter(float* smoothed, const float* fresh, float coef, std::size_t n) {
    const __m256 c = _mm256_set1_ps(coef);
    run8(n,
         [&](std::size_t i) {
             const __m256 s = _mm256_loadu_ps(smoothed + i);
             const __m256 step = _mm256_sub_ps(_mm256_loadu_ps(fresh + i), s);
             _mm256_storeu_ps(smoothed + i, _mm256_fmadd_ps(step, c, s));
         },
         [&](std::size_t i) { smoothed[i] = filter_one(smoothed[i], fresh[i], coef); });
}
void video_filter_scalar(float* smoothed, const float* fresh, float coef, std::size_t n) {
    run1(n, [&](std::size_t i) { smoothed[i] = filter_one(smoothed[i], fresh[i], coef); });
}

void max_into(float* acc, const float* x, std::size_t n) {
    run8(n,
         [&](std::size_t i) {
             // acc has to stay the first operand, since swapping the two would change which one
             // survives a NaN.
             _mm256_storeu_ps(acc + i, _mm256_max_ps(_mm256_loadu_ps(acc + i), _mm256_loadu_ps(x + i)));
         },
         [&](std::size_t i) { acc[i] = max_one(acc[i], x[i]); });
}
void max_into_scalar(float* acc, const float* x, std::size_t n) {
    run1(n, [&](std::size_t i) { acc[i] = max_one(acc[i], x[i]); });
}

void min_into(float* acc, const float* x, std::size_t n) {
    run8(n,
         [&](std::size_t i) {
             _mm256_storeu_ps(acc + i, _mm256_min_ps(_mm256_loadu_ps(acc + i), _mm256_loadu_ps(x + i)));
         },
         [&](std::size_t i) { acc[i] = min_one(acc[i], x[i]); });
}
void min_into_scalar(float* acc, const float* x, std::size_t n) {
    run1(n, [&](std::size_t i) { acc[i] = min_one(acc[i], x[i]); });
}

void widen(double* acc, const float* x, std::size_t n) {
    run8(n,
         [&](std::size_t i) {
             const __m256 v = _mm256_loadu_ps(x + i);
             // Eight floats fill two groups of four doubles: the low half goes to i through i + 3,
             // the high half to i + 4 through i + 7. The conversion is exact.
             _mm256_storeu_pd(acc + i, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
             _mm256_storeu_pd(acc + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
         },
         [&](std::size_t i) { acc[i] = x[i]; });
}
void widen_scalar(double* acc, const float* x, std::size_t n) {
    run1(n, [&](std::size_t i) { acc[i] = x[i]; });
}

// Adding in double keeps small terms in long sums: a float total of 16777216 would not change when
// 1 is added.
void sum_into(double* acc, const float* x, std::size_t n) {
    run8(n,
         [&](std::size_t i) {
             const __m256 v = _mm256_loadu_ps(x + i);
             const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
             const __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
             _mm256_storeu_pd(acc + i, _mm256_add_pd(_mm256_loadu_pd(acc + i), low));
             _mm256_storeu_pd(acc + i + 4, _mm256_add_pd(_mm256_loadu_pd(acc + i + 4), high));
         },
         [&](std::size_t i) { acc[i] += x[i]; });
}
void sum_into_scalar(double* acc, const float* x, std::size_t n) {
    run1(n, [&](std::size_t i) { acc[i] += x[i]; });
}

}  // namespace lmx::reducer_kernels
