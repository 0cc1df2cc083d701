// The demodulator's vector kernel beside its scalar twin.
#pragma once

#include <cstddef>

namespace lmx::demod_kernels {

// sum over t < n of a[t] * b[t]: eight partial sums (sum l takes the t with
// t mod 8 = l among the first 8 * floor(n / 8), each a fused multiply-add),
// added as ((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7)), then the rest
// fused in order. The AVX2 kernel and its scalar twin give identical results.
float dot(const float* a, const float* b, std::size_t n);
float dot_scalar(const float* a, const float* b, std::size_t n);

}  // namespace lmx::demod_kernels
