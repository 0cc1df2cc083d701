// The per-frame vector kernels of the display reducer. Each runs 8 floats per
// AVX2 step (the double sums 4 per step) and finishes the remainder one by
// one with the same per-value operation; its `_scalar` twin does everything
// one by one and gives bit-identical results.
#pragma once

#include <cstddef>

namespace lmx::reducer_kernels {

// out = in, with every value that is not a finite power >= 1e-30 (zero,
// negative, NaN, +inf) replaced by 1e-30.
void floor_power(const float* in, float* out, std::size_t n);
void floor_power_scalar(const float* in, float* out, std::size_t n);

// out = sqrt(floored in): power to voltage.
void sqrt_power(const float* in, float* out, std::size_t n);
void sqrt_power_scalar(const float* in, float* out, std::size_t n);

// out = in * in: voltage to power. `in` and `out` may be the same array.
void square(const float* in, float* out, std::size_t n);
void square_scalar(const float* in, float* out, std::size_t n);

// smoothed += (fresh - smoothed) * coef, as one fused multiply-add.
void video_filter(float* smoothed, const float* fresh, float coef, std::size_t n);
void video_filter_scalar(float* smoothed, const float* fresh, float coef, std::size_t n);

// acc = max(acc, x) and acc = min(acc, x), with the vector instructions'
// rule for a NaN (the value of x is taken).
void max_into(float* acc, const float* x, std::size_t n);
void max_into_scalar(float* acc, const float* x, std::size_t n);
void min_into(float* acc, const float* x, std::size_t n);
void min_into_scalar(float* acc, const float* x, std::size_t n);

// acc = x and acc += x, in double.
void widen(double* acc, const float* x, std::size_t n);
void widen_scalar(double* acc, const float* x, std::size_t n);
void sum_into(double* acc, const float* x, std::size_t n);
void sum_into_scalar(double* acc, const float* x, std::size_t n);

}  // namespace lmx::reducer_kernels
