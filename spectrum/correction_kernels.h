// The estimator's per-frame kernel: integer moments of interleaved int8 I/Q.
// The AVX2 version takes 16 pairs a step, then the remainder one by one; its
// `_scalar` twin does every pair one by one. Both give identical sums.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx::correction_kernels {

// Sums over the pairs of I, Q, I*I, Q*Q and I*Q (the bytes as signed values).
struct IqMoments {
    int64_t i = 0;
    int64_t q = 0;
    int64_t ii = 0;
    int64_t qq = 0;
    int64_t iq = 0;
};

IqMoments iq8_moments(const int8_t* bytes, std::size_t pairs);
IqMoments iq8_moments_scalar(const int8_t* bytes, std::size_t pairs);

}  // namespace lmx::correction_kernels
