/*
 * Tests the choice of FFT library by transform length and the results of the plan built on that
 * choice. The first two tests check the size rules alone; the others run plans and compare them
 * with a direct double-precision DFT or with each other. A plan can be driven by filling its input
 * buffer and calling execute, or by passing buffers to forward, and both routes must agree
 * exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/spectrum/dft_reference.h"
#include "spectrum/fft_plan.h"

namespace {

TEST(FftPlan, FastSizeRule) {
    // A fast size is a multiple of 16 with no prime factor above 5, up to 2^26. So 40 = 8 * 5
    // fails on the multiple, 112 = 16 * 7 on the factor, and 2^27 on the limit.
    struct Case { uint32_t n; bool fast; } cases[] = {
        {0, false},  {8, false},   {15, false},      {16, true},        {17, false},          {32, true},
        {40, false}, {48, true},   {80, true},       {112, false},      {65536, true},        {16 * 3 * 5 * 9, true},
        {16 * 11, false}, {1u << 26, true}, {1u << 27, false}, {(1u << 26) - 16, false},  // 16 * 3 * 23 * 89 * 683
        {16u * 1594323 * 2, true},  // 2^5 * 3^13 = 51,018,336
    };
    for (const auto& c : cases) EXPECT_EQ(lmx::is_fast_fft_size(c.n), c.fast) << c.n;
}

// PFFFT keeps at most 13 radix factors of n/4; longer factorisations must
// never reach it.
TEST(FftPlan, PffftOnlyGetsFactorisationsItsTableHolds) {
    // A factor 4 counts as one radix: 16 * 3^12 gives n/4 = 4 * 3^12, which is 1 + 12 = 13 factors
    // and just fits. 32 * 3^13 passes the fast size rule above yet is refused here, so the two
    // rules are not interchangeable.
    struct Case { uint32_t n; bool pffft; } cases[] = {
        {16, true},           {48, true},            {40, false},          {1u << 26, true},
        {16u * 531441, true},  // 4 * 3^12 -> 13 factors
        {16u * 1594323, false},  // 4 * 3^13 -> 14 factors
        {32u * 1594323, false},  // 8 * 3^13 -> 15 factors
        {16u * 1953125, true},   // 5^9 -> 10 factors
    };
    for (const auto& c : cases) EXPECT_EQ(lmx::pffft_can_plan(c.n), c.pffft) << c.n;
}

std::vector<std::complex<float>> random_complex(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<std::complex<float>> v(n);
    for (auto& x : v) x = {u(rng), u(rng)};
    return v;
}

// The error is the distance in the complex plane, taken at the worst bin. The length comes from
// want, so got must point to at least that many values.
double max_error(const std::complex<float>* got, const std::vector<std::complex<double>>& want) {
    double worst = 0.0;
    for (std::size_t k = 0; k < want.size(); ++k)
        worst = std::max(worst, std::abs(std::complex<double>(got[k]) - want[k]));
    return worst;
}

// Both libraries compute the same unnormalised forward DFT in natural order.
TEST(FftPlan, BothPathsMatchTheDirectDft) {
    // 16, 48, 240 and 1024 take the fast path. The others do not: 1000 = 8 * 125, for instance, is
    // no multiple of 16.
    for (uint32_t n : {1u, 7u, 16u, 17u, 40u, 48u, 112u, 240u, 1000u, 1024u}) {
        lmx::FftPlan plan(n);
        EXPECT_EQ(plan.size(), n);
        EXPECT_EQ(plan.has_fast_setup(), lmx::is_fast_fft_size(n)) << n;
        const auto x = random_complex(n, n);
        const auto want = lmx_test::dft(std::vector<std::complex<double>>(x.begin(), x.end()));
        std::copy(x.begin(), x.end(), plan.input());
        const double tolerance = 2e-6 * n;  // inputs in [-1, 1]: |X| <= sqrt(2) n
        EXPECT_LT(max_error(plan.execute(), want), tolerance) << n;

        // A plan is reusable: the second run of the same input gives the same result.
        std::copy(x.begin(), x.end(), plan.input());
        EXPECT_LT(max_error(plan.execute(), want), tolerance) << n;
    }
}

TEST(FftPlan, ForwardOutOfPlaceAndInPlace) {
    for (uint32_t n : {48u, 112u}) {
        lmx::FftPlan plan(n);
        const auto x = random_complex(n, 100 + n);
        std::copy(x.begin(), x.end(), plan.input());
        const std::complex<float>* result = plan.execute();
        // Copied out at once, so that later runs of the same plan cannot change the values
        // compared against.
        const std::vector<std::complex<float>> expected(result, result + n);

        std::vector<std::complex<float>> in = x, out(n);
        plan.forward(in.data(), out.data());
        EXPECT_EQ(out, expected) << n;
        EXPECT_EQ(in, x) << "forward must not touch a separate input, n=" << n;

        // Source and destination are the same buffer here, and the result must still equal the
        // out-of-place one exactly, not just closely.
        plan.forward(in.data(), in.data());
        EXPECT_EQ(in, expected) << n;

        // The plan's own input buffer may be handed to forward as well.
        std::copy(x.begin(), x.end(), plan.input());
        plan.forward(plan.input(), out.data());
        EXPECT_EQ(out, expected) << n;
    }
}

TEST(FftPlan, ZeroLengthIsRefused) { EXPECT_THROW(lmx::FftPlan(0), std::invalid_argument); }

}  // namespace
