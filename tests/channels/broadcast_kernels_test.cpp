// The broadcast decoder's vector kernels against their
// scalar twins (bit-identical at awkward lengths, so that how a stream is cut
// never changes the output), and the float trigonometry against the exact
// functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "channels/broadcast_kernels.h"

namespace {

namespace k = lmx::broadcast_kernels;

// Lengths on either side of 8 and 32, and longer ones that are multiples of neither, leave tails
// of different sizes: 604 is 75 eights and 4 over, 1299 is 162 eights and 3 over.
constexpr std::size_t kLengths[] = {0, 1, 7, 8, 9, 31, 32, 33, 604, 1299, 4099};

std::vector<float> random_floats(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = value(rng);
    return v;
}

// Comparing bytes tells 0.0 from -0.0 and lets equal NaN patterns match, which == would not. The
// empty case is separate because data() may then be null, which memcmp must not be given.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(BroadcastKernels, VectorKernelsMatchTheirScalarTwins) {
    for (std::size_t n : kLengths) {
        const auto a = random_floats(n, 1), b = random_floats(n, 2), c = random_floats(n, 3), d = random_floats(n, 4);
        const float dot = k::fused_dot(a.data(), b.data(), n);
        EXPECT_EQ(std::bit_cast<uint32_t>(dot), std::bit_cast<uint32_t>(k::fused_dot_scalar(a.data(), b.data(), n))) << n;
        const float* three[3] = {b.data(), c.data(), d.data()};
        float sums[3];
        // One call computes three products against the same first operand, and each must equal the
        // product computed alone.
        k::fused_dots(a.data(), three, n, sums);
        for (int s = 0; s < 3; ++s) EXPECT_EQ(sums[s], k::fused_dot_scalar(a.data(), three[s], n)) << n << " signal " << s;

        const uint64_t first = 0xFFFFFFFFFFFFFF00ull + n, step = 0x0A3D70A3D70A3D71ull;  // wraps inside
        std::vector<float> i(n), q(n), i_ref(n), q_ref(n);
        k::mix_down(a.data(), first, step, n, i.data(), q.data());
        k::mix_down_scalar(a.data(), first, step, n, i_ref.data(), q_ref.data());
        EXPECT_TRUE(same_bits(i, i_ref) && same_bits(q, q_ref)) << "mix_down " << n;
        // mix_down receives first and step separately; the oscillator receives their product,
        // which unsigned arithmetic reduces modulo 2^64.
        k::oscillator(first * step, step, n, i.data(), q.data());
        k::oscillator_scalar(first * step, step, n, i_ref.data(), q_ref.data());
        EXPECT_TRUE(same_bits(i, i_ref) && same_bits(q, q_ref)) << "oscillator " << n;
        std::vector<float> y = c, x = d;
        // Random values practically never hit the origin or an axis, so both are planted. With n =
        // 9, x[8] is the last element, just past a group of eight.
        if (n > 3) y[1] = x[1] = 0.0f;
        if (n > 8) x[8] = 0.0f;
        k::atan2_each(y.data(), x.data(), n, i.data());
        k::atan2_each_scalar(y.data(), x.data(), n, i_ref.data());
        EXPECT_TRUE(same_bits(i, i_ref)) << "atan2_each " << n;

        std::vector<float> iq = random_floats(2 * n, 5);
        // These four floats are pairs 1 and 2, so the steps into, between and out of zero samples
        // are all compared.
        if (n > 3) iq[2] = iq[3] = iq[4] = iq[5] = 0.0f;  // both parts 0 twice over
        std::vector<float> f(n), f_ref(n);
        k::phase_steps(iq.data(), 0.3f, -0.7f, n, 1000.0f, f.data());
        k::phase_steps_scalar(iq.data(), 0.3f, -0.7f, n, 1000.0f, f_ref.data());
        EXPECT_TRUE(same_bits(f, f_ref)) << "phase_steps " << n;
    }
}

TEST(BroadcastKernels, FloatTrigonometryIsCloseToExact) {
    double worst_sin = 0, worst_atan = 0;
    for (int t = -4096; t <= 4096; ++t) {
        // u covers -0.5 to 0.5 turns in steps of 1/8192, both ends included, and each value is
        // exact in a float.
        const float u = 0.5f * static_cast<float>(t) / 4096.0f;
        float s, c;
        k::sincos_turns(u, s, c);
        const double angle = 2 * std::numbers::pi * u;
        worst_sin = std::max({worst_sin, std::fabs(s - std::sin(angle)), std::fabs(c - std::cos(angle))});
        // The radius cycles through 1 to 8, since the angle must not depend on it. The reference
        // below uses the rounded y and x, so their rounding is not counted as an error of
        // atan2_fast.
        const auto y = static_cast<float>(std::sin(angle) * (1 + (t & 7))), x = static_cast<float>(std::cos(angle) * (1 + (t & 7)));
        worst_atan = std::max(worst_atan, std::fabs(k::atan2_fast(y, x) - std::atan2(double{y}, double{x})));
    }
    EXPECT_LT(worst_sin, 2e-7);
    EXPECT_LT(worst_atan, 4e-7);
    EXPECT_EQ(k::atan2_fast(0.0f, 0.0f), 0.0f);
    // y is +0 here, which selects +pi rather than -pi on the negative x axis.
    EXPECT_FLOAT_EQ(k::atan2_fast(0.0f, -1.0f), static_cast<float>(std::numbers::pi));
    EXPECT_FLOAT_EQ(k::atan2_fast(-1.0f, 0.0f), static_cast<float>(-std::numbers::pi / 2));
}

}  // namespace
