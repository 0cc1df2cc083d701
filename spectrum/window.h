// Analysis windows (periodic, unnormalised) and the modified Bessel function I0.
#pragma once

#include <cstdint>

namespace lmx {

// Fills out[0..n) with window `id`; returns 0, -1 (null out or n < 2),
// -2 (unknown id) or -3 (Kaiser beta not finite or |beta| > 700).
// Sets no error text: each caller reports in its own words.
int32_t window_fill(int32_t id, double kaiser_beta, float* out, uint32_t n);

// I0(x) by its power series, at most 499 terms.
double bessel_i0(double x);

}  // namespace lmx
