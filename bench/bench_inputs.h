// Inputs shared by the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace lmx_bench {

// `pairs` complex samples of uniform int8 noise, I first (the same every call).
inline std::vector<int8_t> noise_iq(std::size_t pairs) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> v(2 * pairs);
    for (auto& b : v) b = static_cast<int8_t>(byte(rng));
    return v;
}

}  // namespace lmx_bench
