// Fast power-to-decibel conversion for per-frame display paths.
//
// fast_db(x) approximates 10*log10(x) to about 1e-4 dB. Any x that is not a
// finite value >= 1e-30 (zero, negatives, NaN, +inf) is taken as 1e-30, so
// the result is always finite: about -300 dB at the floor.
#pragma once

#include <cstddef>

namespace lmx {

float fast_db(float x);

// out[i] = fast_db(in[i]); 8 values per AVX2 step, the rest by fast_db, with
// bit-identical results. `in` and `out` may be the same array.
void fast_db_array(const float* in, float* out, std::size_t n);

// The same conversion one value at a time (reference twin of fast_db_array).
void fast_db_array_scalar(const float* in, float* out, std::size_t n);

}  // namespace lmx
