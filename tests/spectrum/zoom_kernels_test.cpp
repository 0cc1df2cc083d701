// The zoom's vector kernels against their scalar twins, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "spectrum/zoom_halfband.h"
#include "spectrum/zoom_nco.h"

namespace {

// Lengths on either side of 8 and two long ones, 1000 being a multiple of 8 and 4099 not, so whole
// blocks and leftover elements are both exercised.
constexpr std::size_t kLengths[] = {1, 7, 8, 9, 31, 1000, 4099};

// The generator is passed by reference, so successive calls draw different values from one
// repeatable sequence.
std::vector<float> random_floats(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = value(rng);
    return v;
}

TEST(ZoomHalfbandKernel, VectorMatchesScalarTwin) {
    std::mt19937 rng(7);
    for (uint32_t half : {4u, 5u, 8u, 9u}) {
        const auto taps = random_floats(half, rng);
        for (std::size_t count : kLengths) {
            // The even input is 2 * half longer than the output, to cover the filter's reach,
            // while the odd input has one value per output. With half 4 and count 7 that makes 15
            // and 7.
            const auto even = random_floats(count + 2 * half, rng);
            const auto odd = random_floats(count, rng);
            std::vector<float> vec(count), ref(count);
            lmx::zoom_kernels::halfband_filter(even.data(), odd.data(), taps.data(), half, count, vec.data());
            lmx::zoom_kernels::halfband_filter_scalar(even.data(), odd.data(), taps.data(), half, count, ref.data());
            // Exact float equality: the vector version must round to the same result as the scalar
            // one, so a change in the order of its additions can fail here.
            for (std::size_t r = 0; r < count; ++r) ASSERT_EQ(vec[r], ref[r]) << "H=" << half << " n=" << count << " r=" << r;
        }
    }
}

TEST(ZoomHalfbandKernel, DeinterleaveMatchesScalarTwin) {
    std::mt19937 rng(3);
    for (std::size_t pairs : kLengths) {
        const auto in = random_floats(2 * pairs, rng);
        std::vector<float> a(pairs), b(pairs), ra(pairs), rb(pairs);
        lmx::zoom_kernels::deinterleave(in.data(), pairs, a.data(), b.data());
        lmx::zoom_kernels::deinterleave_scalar(in.data(), pairs, ra.data(), rb.data());
        EXPECT_EQ(a, ra) << pairs;
        EXPECT_EQ(b, rb) << pairs;
    }
}

TEST(ZoomMixKernel, VectorMatchesScalarTwin) {
    std::mt19937 rng(11);
    // The full int8_t range, including -128, which has no positive counterpart.
    std::uniform_int_distribution<int> byte(-128, 127);
    // The first two values of each row form a unit vector, as 0.36 + 0.64 = 1. Only the last row
    // turns the correction on, with values other than 1 and 0 before the flag.
    const lmx::zoom_kernels::MixConstants constants[] = {
        {0.6f, -0.8f, 0.0f, 0.0f, 1.0f, 0.0f, false},
        {-0.28f, 0.96f, 3.5f, -12.25f, 1.0f, 0.0f, false},
        {0.6f, 0.8f, -1.0f, 2.0f, 1.031f, -0.047f, true},
    };
    for (const auto& k : constants) {
        for (std::size_t n : kLengths) {
            std::vector<int8_t> bytes(2 * n);
            for (auto& b : bytes) b = static_cast<int8_t>(byte(rng));
            // Random values rather than a real oscillator: the twins need only agree on the
            // arithmetic, whatever the inputs.
            const auto cos = random_floats(n, rng);
            const auto neg_sin = random_floats(n, rng);
            std::vector<float> vi(n), vq(n), si(n), sq(n);
            lmx::zoom_kernels::mix(bytes.data(), n, cos.data(), neg_sin.data(), k, vi.data(), vq.data());
            lmx::zoom_kernels::mix_scalar(bytes.data(), n, cos.data(), neg_sin.data(), k, si.data(), sq.data());
            for (std::size_t j = 0; j < n; ++j) {
                ASSERT_EQ(vi[j], si[j]) << "n=" << n << " j=" << j << " corrected=" << k.corrected;
                ASSERT_EQ(vq[j], sq[j]) << "n=" << n << " j=" << j << " corrected=" << k.corrected;
            }
        }
    }
}

}  // namespace
