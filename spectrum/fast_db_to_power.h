// Fast decibel-to-power conversion, the inverse of fast_db.
#pragma once

#include <cstddef>

namespace lmx {

// Approximates 10^(v/10); the exponent is limited to 2^-126 .. 2^126, so the
// result is always a finite, normal float.
float fast_db_to_power(float v);

// out[i] = fast_db_to_power(in[i]); 8 values per AVX2 step, the rest one by
// one, with bit-identical results. `in` and `out` may be the same array.
void fast_db_to_power_array(const float* in, float* out, std::size_t n);

// The same conversion one value at a time (reference twin).
void fast_db_to_power_array_scalar(const float* in, float* out, std::size_t n);

}  // namespace lmx
