/*
 * Checks that the dot kernel equals its scalar twin exactly, on repeatable random floats and at
 * lengths from empty to 1001.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "channels/demod_kernels.h"

namespace {

TEST(DemodKernels, DotMatchesScalar) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 63u, 302u, 1001u}) {
        // The extra element makes room for the offset below, and keeps data() + 1 valid when n is
        // 0.
        std::vector<float> a(n + 1), b(n + 1);
        for (std::size_t k = 0; k <= n; ++k) {
            a[k] = value(rng);
            b[k] = value(rng);
        }
        // Offset by one float: the kernel must not rely on alignment.
        EXPECT_EQ(lmx::demod_kernels::dot(a.data() + 1, b.data() + 1, n),
                  lmx::demod_kernels::dot_scalar(a.data() + 1, b.data() + 1, n))
            << n;
    }
}

}  // namespace
