// Every vector kernel of the channel chain against its scalar twin: results
// must be bit-identical whatever the length, so that the way a stream is cut
// into pieces never changes a channel's output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "channels/channel_filter.h"
#include "channels/channel_mixer.h"
#include "channels/channel_halfband.h"
#include "timedomain/half_band_stage.h"

namespace {

// The lengths give whole groups of 4 and 8 as well as leftovers: 1000 is 125 groups of 8, and 4099
// is 512 groups and 3 over.
constexpr std::size_t kLengths[] = {1, 3, 4, 7, 8, 9, 31, 1000, 4099};

std::vector<float> random_floats(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = value(rng);
    return v;
}

// Comparing bytes is stricter than == on floats, since it tells +0 from -0. Checking the sizes
// first keeps memcmp inside both vectors.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ChannelKernels, MixerMatchesScalar) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(-128, 127);
    for (std::size_t n : kLengths) {
        std::vector<int8_t> iq(2 * n);
        for (int8_t& b : iq) b = static_cast<int8_t>(byte(rng));
        const auto table = random_floats(2 * n, 11 + static_cast<uint32_t>(n));
        const float phasor[2] = {0.6f, -0.8f};
        // Room for either parity: 7 samples split into 4 even and 3 odd, and half is 4. For even n
        // a pair is spare; both sides start as zeros, so a stray write by one kernel into it shows
        // up as a difference.
        const std::size_t half = n / 2 + 1;
        std::vector<float> vec_even(2 * half), vec_odd(2 * half), ref_even(2 * half), ref_odd(2 * half);
        lmx::channel_mixer_kernels::mix_iq8(iq.data(), n, table.data(), phasor, {vec_even.data(), vec_odd.data()});
        lmx::channel_mixer_kernels::mix_iq8_scalar(iq.data(), n, table.data(), phasor,
                                                   {ref_even.data(), ref_odd.data()});
        EXPECT_TRUE(same_bits(vec_even, ref_even) && same_bits(vec_odd, ref_odd)) << "n = " << n;
    }
}

TEST(ChannelKernels, HalfbandMatchesScalar) {
    // The four designs (unrolled kernels) and a length of none of them.
    for (uint32_t row = 0; row < 5; ++row) {
        // Rows 0 to 3 take the real designs. Row 4 takes six random coefficients, and back follows
        // the length of whichever was chosen.
        const auto coeffs = row < 4 ? lmx::HalfbandStage::design(row) : random_floats(6, 9);
        const std::size_t back = coeffs.size();
        for (std::size_t n : kLengths) {
            const auto even = random_floats(2 * n, 1);
            // The odd input carries back extra pairs on each side of the n centres. With back = 6
            // and n = 1 that is 13 pairs, and odd_centre points at pair 6, float 12.
            const auto odd = random_floats(2 * (n + 2 * back), 2);
            std::vector<float> vec(2 * n), ref(2 * n);
            const float* odd_centre = odd.data() + 2 * back;
            lmx::channel_halfband_kernels::decimate(even.data(), odd_centre, coeffs.data(), back, n, vec.data());
            lmx::channel_halfband_kernels::decimate_scalar(even.data(), odd_centre, coeffs.data(), back, n, ref.data());
            EXPECT_TRUE(same_bits(vec, ref)) << "row " << row << ", n = " << n;
            // Split by parity: the same values, vector and scalar alike.
            const std::size_t half = n / 2 + 1;
            std::vector<float> vec_even(2 * half), vec_odd(2 * half), ref_even(2 * half), ref_odd(2 * half);
            lmx::channel_halfband_kernels::decimate_split(even.data(), odd_centre, coeffs.data(), back, n,
                                                          {vec_even.data(), vec_odd.data()});
            lmx::channel_halfband_kernels::decimate_split_scalar(even.data(), odd_centre, coeffs.data(), back, n,
                                                                 {ref_even.data(), ref_odd.data()});
            EXPECT_TRUE(same_bits(vec_even, ref_even) && same_bits(vec_odd, ref_odd)) << "row " << row << ", n = " << n;
            // Output m must sit in the half of its parity at pair m >> 1: m = 5 is pair 2 of the
            // odd half, floats 4 and 5. Checking the scalar results is enough, as the vector ones
            // are compared with them above.
            for (std::size_t m = 0; m < n; ++m) {
                const float* split = ((m & 1) ? ref_odd : ref_even).data() + 2 * (m >> 1);
                ASSERT_TRUE(split[0] == ref[2 * m] && split[1] == ref[2 * m + 1]) << "row " << row << ", m = " << m;
            }
        }
    }
}

TEST(ChannelKernels, SymmetricFirMatchesScalar) {
    for (std::size_t h : {std::size_t{1}, std::size_t{51}, std::size_t{300}}) {
        // A symmetric filter of 2h + 1 taps needs only h + 1 stored values, the centre and one
        // side.
        const auto taps = random_floats(h + 1, 3);
        for (std::size_t n : kLengths) {
            // The filter reaches h pairs to either side, so z is padded by h at both ends and
            // passed from pair h. Without the padding, the first and last outputs would read
            // outside the vector.
            const auto z = random_floats(2 * (n + 2 * h), 4);
            std::vector<float> vec(2 * n), ref(2 * n);
            lmx::channel_filter_kernels::symmetric_fir(z.data() + 2 * h, taps.data(), h, n, vec.data());
            lmx::channel_filter_kernels::symmetric_fir_scalar(z.data() + 2 * h, taps.data(), h, n, ref.data());
            EXPECT_TRUE(same_bits(vec, ref)) << "h = " << h << ", n = " << n;
        }
    }
}

}  // namespace
