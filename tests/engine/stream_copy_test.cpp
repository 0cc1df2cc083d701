#include "engine/stream_copy.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Every length and every start of the destination within a line: the
// streaming copy and its scalar twin both give the input, bit for bit.
TEST(StreamCopy, CopiesEveryLengthAtEveryAlignment) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> bits;
    const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 1000, 4099};
    for (std::size_t n : lengths) {
        std::vector<float> in(n);
        for (float& x : in) x = std::bit_cast<float>(bits(rng));  // NaNs and denormals too
        for (std::size_t shift = 0; shift < 8; ++shift) {
            std::vector<float> fast(n + 16, 0.0f), plain(n + 16, 0.0f);
            lmx::stream_floats(in.data(), fast.data() + shift, n);
            lmx::stream_floats_scalar(in.data(), plain.data() + shift, n);
            lmx::stream_fence();
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(fast[shift + i]), std::bit_cast<uint32_t>(in[i])) << n << " " << shift;
                ASSERT_EQ(std::bit_cast<uint32_t>(plain[shift + i]), std::bit_cast<uint32_t>(in[i])) << n << " " << shift;
            }
            EXPECT_EQ(fast[shift + n], 0.0f);  // nothing past the end
        }
    }
}

}  // namespace
