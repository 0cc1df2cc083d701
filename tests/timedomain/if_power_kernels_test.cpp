// The IF power scans against their scalar twins on random samples of awkward
// lengths, at thresholds from never met to always met.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "timedomain/if_power_kernels.h"

namespace lmx {
namespace {

using namespace if_power_kernels;

TEST(IfPowerKernels, ScansMatchTheirTwins) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(-128, 127);
    const int32_t thresholds[] = {0, 1, 100, 164, 8000, 16384, 32768, 32769};
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 100u, 1029u}) {
        std::vector<int8_t> iq(2 * n + 2);
        for (auto& b : iq) b = static_cast<int8_t>(byte(rng) / (n % 3 + 1));  // some runs stay low
        for (uint32_t from : {0u, 1u, 5u}) {
            if (from > n) continue;
            ASSERT_EQ(largest(iq.data(), from, n), largest_scalar(iq.data(), from, n)) << n << " from " << from;
            for (int32_t t : thresholds) {
                for (bool below : {false, true}) {
                    ASSERT_EQ(find(iq.data(), from, n, t, below), find_scalar(iq.data(), from, n, t, below))
                        << "n " << n << " from " << from << " threshold " << t << " below " << below;
                }
            }
        }
    }
}

TEST(IfPowerKernels, TheLargestInt8PowerIsFullScaleTwice) {
    const int8_t corner[] = {-128, -128};
    EXPECT_EQ(largest(corner, 0, 1), 32768);
    EXPECT_EQ(find(corner, 0, 1, 32768, false), 0u);
    EXPECT_EQ(find(corner, 0, 1, 32769, false), 1u);
}

}  // namespace
}  // namespace lmx
