/*
 * Checks a float power-to-decibel conversion three ways: fixed inputs at the edges of its range, a
 * random sweep against the double logarithm, and the array forms against the single-value call.
 * The sweep allows a small error, while the floor and the array forms are compared by bit pattern
 * and must match exactly. A change to one form of the conversion therefore has to be made in all
 * of them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "spectrum/fast_db.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bit patterns make the comparison strict: 0.0f and -0.0f differ here, and a NaN equals an
// identical NaN, neither of which holds with float equality.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

TEST(FastDb, OutOfRangeInputsReadAsTheFloor) {
    const float floor_db = lmx::fast_db(1.0e-30f);
    EXPECT_NEAR(floor_db, -300.0f, 1e-3f);
    const float cases[] = {0.0f, -0.0f, -1.0f, -kInf, kNaN, -kNaN, kInf, 1.0e-31f,
                           std::numeric_limits<float>::denorm_min(), std::nextafter(1.0e-30f, 0.0f)};
    for (float x : cases) EXPECT_EQ(bits(lmx::fast_db(x)), bits(floor_db)) << x;
    // 10 * log10(2) is 3.0103, so twice the floor power reads -300 + 3.0103 = -296.9897.
    EXPECT_NEAR(lmx::fast_db(2.0e-30f), -296.9897f, 1e-3f);  // just above the floor is not clamped
}

TEST(FastDb, TracksTheExactLogarithm) {
    EXPECT_EQ(lmx::fast_db(1.0f), 0.0f);
    double worst = 0.0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> exponent(-30.0, 38.5);
    for (int i = 0; i < 200000; ++i) {
        const float x = static_cast<float>(std::pow(10.0, exponent(rng)));
        if (!(x >= 1.0e-30f) || !std::isfinite(x)) continue;
        worst = std::max(worst, std::abs(lmx::fast_db(x) - 10.0 * std::log10(static_cast<double>(x))));
    }
    // Also the mantissa seams where the range reduction switches halves.
    for (float x : {1.4142135f, 1.4142137f, 0.70710677f, 2.0f, 0.5f, std::numeric_limits<float>::max()})
        worst = std::max(worst, std::abs(lmx::fast_db(x) - 10.0 * std::log10(static_cast<double>(x))));
    EXPECT_LT(worst, 1.0e-4);
}

// Half the draws, k from 0 to 7, pick a special value; the rest spread over exponents that start
// below the -30 floor, so clamped and ordinary values sit side by side.
std::vector<float> random_powers(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> exponent(-35.0, 40.0);
    std::uniform_int_distribution<int> pick(0, 15);
    const float specials[] = {0.0f, -2.5f, kNaN, kInf, -kInf, 1.0e-30f, 1.0f, 1.4142135f};
    std::vector<float> v(n);
    for (auto& x : v) {
        const int k = pick(rng);
        x = k < 8 ? specials[k] : static_cast<float>(std::pow(10.0, exponent(rng)));
    }
    return v;
}

TEST(FastDb, VectorAndScalarTwinsAgreeBitForBit) {
    // Lengths sit on and around multiples of 8, so a loop working in blocks meets full blocks,
    // leftovers and both together. At length 0 data() may be null, so nothing may be read.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 31u, 1000u, 4099u}) {
        const auto in = random_powers(n, static_cast<uint32_t>(n) + 1);
        // The copy in inplace is later passed as both source and destination, which must give the
        // same bits as separate buffers.
        std::vector<float> vec(n), sca(n), one(n), inplace = in;
        lmx::fast_db_array(in.data(), vec.data(), n);
        lmx::fast_db_array_scalar(in.data(), sca.data(), n);
        lmx::fast_db_array(inplace.data(), inplace.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(bits(vec[i]), bits(sca[i])) << "n=" << n << " i=" << i << " x=" << in[i];
            ASSERT_EQ(bits(vec[i]), bits(lmx::fast_db(in[i]))) << "n=" << n << " i=" << i;
            ASSERT_EQ(bits(inplace[i]), bits(vec[i])) << "n=" << n << " i=" << i;
        }
    }
}

}  // namespace
