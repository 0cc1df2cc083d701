// The scans of the IF power trigger over raw int8 I/Q. The power of sample k
// is p(k) = I_k^2 + Q_k^2 as an integer (0..32768). Each vector kernel takes
// 8 samples per AVX2 step (16-bit squares summed in 32 bits) and finishes the
// remainder one by one; its `_scalar` twin gives identical results.
#pragma once

#include <cstdint>

namespace lmx::if_power_kernels {

// The first k in [from, to) with p(k) >= threshold, or with `below` the first
// with p(k) < threshold; `to` when there is none.
uint32_t find(const int8_t* iq, uint32_t from, uint32_t to, int32_t threshold, bool below);
uint32_t find_scalar(const int8_t* iq, uint32_t from, uint32_t to, int32_t threshold, bool below);

// The largest p(k) for k in [from, to); -1 for an empty range.
int32_t largest(const int8_t* iq, uint32_t from, uint32_t to);
int32_t largest_scalar(const int8_t* iq, uint32_t from, uint32_t to);

inline int32_t power_at(const int8_t* iq, uint32_t k) {
    const int32_t i = iq[2 * k];
    const int32_t q = iq[2 * k + 1];
    return i * i + q * q;
}

}  // namespace lmx::if_power_kernels
