// The swept display bit for bit against the outputs of its first, plain
// per-point implementation (one call per bin and per point, the traces
// updated point by point), recorded as hashes of everything published by
// random scenarios: every stitched point, trace, persistence cell, bin
// column, spectrogram row and statistic. The hashes hold for this platform's
// math library (logarithms, powers, the transform); elsewhere the test is
// skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/shm/shm_test_support.h"
#include "tests/sweep/swept_scenario.h"

namespace {

TEST(SweptReference, RandomScenariosPublishWhatThePlainImplementationPublished) {
#if defined(_WIN32)
    GTEST_SKIP() << "hashes recorded with the Linux math library";
#endif
    struct Case {
        uint32_t seed;
        uint64_t hash;
    };
    const Case cases[] = {
        {1, 0xfc8b8ee1aeb5a487ull},
        {2, 0x7cba6b03bb9e30e8ull},
        {3, 0x82f4809c3547427bull},
        {4, 0xb3b0244b94766f66ull},
        {5, 0xb2a9cc39ff47ca26ull},
        {6, 0x2507e44635d8638aull},
        {7, 0x86e63aa362c999cbull},
        {8, 0xb9442c78f343f14cull},
        {9, 0x1ceeab6fe4f4a863ull},
        {10, 0x71be230fec222687ull},
        {11, 0x7d44821326ddf1b9ull},
        {12, 0x56e975efc73fb07eull},
        {13, 0x9e0f4ae0d9cb6771ull},
        {14, 0xa4efdc17bd89aab4ull},
        {15, 0xe0c5f93e6d7589d5ull},
        {16, 0x89d2932b950f0d1aull},
        {17, 0xd1804ca0109d1e75ull},
        {18, 0xd6ec0bc69e982fd9ull},
        {19, 0x892f947e9163dce6ull},
        {20, 0x85fabfbe8f9c0da7ull},
        {21, 0xc56047864b3d97bcull},
        {22, 0x9fd488467a3cd344ull},
        {23, 0x9d2e8570df772a50ull},
        {24, 0xa4e62ae6024dcc9eull},
    };
    for (const Case& c : cases) {
        const lmx_test::SweptScenario scenario(c.seed);
        const std::vector<uint8_t> published =
            lmx_test::record(scenario, 300, lmx::testing::unique_mapping_name());
        ASSERT_FALSE(published.empty()) << c.seed;
        EXPECT_EQ(lmx_test::published_hash(published), c.hash) << "seed " << c.seed << ": fft_size " << scenario.plan.fft_size
                                            << ", " << scenario.plan.n_points << " points";
    }
}

}  // namespace
