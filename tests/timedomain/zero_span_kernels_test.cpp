// The zero-span kernels against their scalar twins: bit-identical at every
// length, so a run split anywhere gives the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "timedomain/half_band_stage.h"
#include "timedomain/zero_span_kernels.h"
#include "zero_span_test_support.h"

namespace lmx {
namespace {

// The counts sit below, at and just above 8, and 31 and 4099 (4096 + 3) leave a remainder after
// any block of 4, 8 or 16. A fault in the handling of a tail therefore shows up as well as one in
// the main loop.
constexpr std::size_t kLengths[] = {1, 7, 8, 9, 31, 1000, 4099};

// A fixed seed gives both twins the same input and makes a failure repeatable; callers use
// different seeds where two inputs must not be equal.
std::vector<float> random_floats(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

// memcmp is stricter than comparing floats: it tells -0.0 from +0.0, and equal NaN patterns match.
// Both vectors must hold at least n floats. A failed ASSERT leaves only this helper, so the caller
// goes on to its next check.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b, std::size_t n) {
    ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(float)), 0) << "length " << n;
}

TEST(ZeroSpanKernels, MixMatchesItsTwin) {
    for (std::size_t n : kLengths) {
        const auto iq = testing::noise_iq(n, static_cast<uint32_t>(n));
        // The tables are plain noise, not a real cosine and sine pair, since only agreement
        // between the twins is tested.
        const auto cos_table = random_floats(n, 1), sin_table = random_floats(n, 2);
        const zs_kernels::Rotation r{std::cos(0.7f), -std::sin(0.7f)};
        std::vector<float> vi(n), vq(n), si(n), sq(n);
        zs_kernels::mix(iq.data(), n, r, cos_table.data(), sin_table.data(), vi.data(), vq.data());
        zs_kernels::mix_scalar(iq.data(), n, r, cos_table.data(), sin_table.data(), si.data(), sq.data());
        expect_same_bits(vi, si, n);
        expect_same_bits(vq, sq, n);
    }
}

TEST(ZeroSpanKernels, LargestPowerMatchesItsTwin) {
    for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{1000},
                          std::size_t{4099}}) {
        const auto i = random_floats(n, 3), q = random_floats(n, 4);
        const double vector = zs_kernels::largest_power(i.data(), q.data(), n);
        ASSERT_EQ(vector, zs_kernels::largest_power_scalar(i.data(), q.data(), n)) << "length " << n;
        // At length 0 the loop never runs and the reference stays 0.0, so an empty run must give
        // exactly 0.0.
        double reference = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            reference = std::max(reference, double(i[k]) * i[k] + double(q[k]) * q[k]);
        }
        // A product of two 24-bit float significands needs at most 48 bits and a double has 53.
        // Only the sum rounds, so fused and separate multiply-adds agree to the last bit.
        ASSERT_EQ(vector, reference) << "length " << n << ": the products are exact in double";
    }
}

TEST(ZeroSpanKernels, DeinterleaveMatchesItsTwin) {
    for (std::size_t n : kLengths) {
        const auto x = random_floats(2 * n, 3);
        std::vector<float> va(n), vb(n), sa(n), sb(n);
        zs_kernels::deinterleave(x.data(), n, va.data(), vb.data());
        zs_kernels::deinterleave_scalar(x.data(), n, sa.data(), sb.data());
        expect_same_bits(va, sa, n);
        expect_same_bits(vb, sb, n);
    }
}

TEST(ZeroSpanKernels, HalfbandMatchesItsTwinForEveryDesign) {
    for (uint32_t row = 0; row < 4; ++row) {
        const auto coeffs = HalfbandStage::design(row);
        const std::size_t half = coeffs.size();
        for (std::size_t n : kLengths) {
            // The odd branch is 2 * half floats longer than the centre branch; with 6 coefficients
            // and n = 7 that is 19 floats against 7.
            const auto odd = random_floats(n + 2 * half, 4), centre = random_floats(n, 5);
            std::vector<float> v(n), s(n);
            zs_kernels::halfband(odd.data(), centre.data(), n, coeffs.data(), half, v.data());
            zs_kernels::halfband_scalar(odd.data(), centre.data(), n, coeffs.data(), half, s.data());
            expect_same_bits(v, s, n);
        }
    }
}

TEST(ZeroSpanKernels, SymmetricFirMatchesItsTwin) {
    for (std::size_t h : {5u, 15u}) {
        const auto taps = random_floats(h + 1, 6);
        for (std::size_t n : kLengths) {
            const auto x = random_floats(n + 2 * h, 7);
            std::vector<float> v(n), s(n);
            // The pointer starts h samples in, which leaves h readable samples on both sides of
            // the n outputs. With h = 5 and n = 1 the input is 11 floats and the pointer is at
            // index 5.
            zs_kernels::symmetric_fir(x.data() + h, n, taps.data(), h, v.data());
            zs_kernels::symmetric_fir_scalar(x.data() + h, n, taps.data(), h, s.data());
            expect_same_bits(v, s, n);
        }
    }
}

}  // namespace
}  // namespace lmx
