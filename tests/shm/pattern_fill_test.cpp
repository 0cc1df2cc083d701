// The counting-pattern kernels: vector and scalar twins agree bit for bit and
// equal the direct conversion, including where floats start to round.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shm/pattern_fill.h"

namespace lmx {
namespace {

constexpr uint32_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 1000, 4099};

TEST(PatternFill, FloatTwinsMatchTheDirectConversion) {
    const uint64_t firsts[] = {0,
                               (uint64_t{1} << 24) - 5,     // floats stop being exact here
                               (uint64_t{1} << 31) - 5000,  // the 32-bit path's last stretch
                               (uint64_t{1} << 31) - 3,     // past it: the double path
                               (uint64_t{1} << 53) - 5000,  // the double path's last stretch
                               (uint64_t{1} << 53) - 3,     // past it: the scalar path
                               (uint64_t{1} << 62) + 12345,
                               ~uint64_t{0} - 10};  // counts that wrap
    for (uint64_t first : firsts) {
        for (uint32_t n : kLengths) {
            std::vector<float> vector_out(n + 1, -1.0f), scalar_out(n + 1, -1.0f);
            fill_counting_floats(vector_out.data(), first, n);
            fill_counting_floats_scalar(scalar_out.data(), first, n);
            EXPECT_EQ(std::memcmp(vector_out.data(), scalar_out.data(), sizeof(float) * (n + 1)), 0)
                << first << " " << n;
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(vector_out[i], static_cast<float>(first + i)) << first << " " << i;
            EXPECT_EQ(vector_out[n], -1.0f) << "wrote past the end";
        }
    }
}

TEST(PatternFill, WordTwinsMatchAndWrapAt65536) {
    for (uint32_t first : {0u, 65530u, 0xFFFFFFF0u}) {
        for (uint32_t n : kLengths) {
            std::vector<uint8_t> vector_out(2 * n + 2, 0xAB), scalar_out(2 * n + 2, 0xAB);
            fill_counting_u16(vector_out.data(), first, n);
            fill_counting_u16_scalar(scalar_out.data(), first, n);
            EXPECT_EQ(vector_out, scalar_out) << first << " " << n;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t word = vector_out[2 * i] | (uint32_t{vector_out[2 * i + 1]} << 8);
                ASSERT_EQ(word, (first + i) & 0xFFFFu) << first << " " << i;
            }
            EXPECT_EQ(vector_out[2 * n], 0xAB) << "wrote past the end";
        }
    }
}

}  // namespace
}  // namespace lmx
