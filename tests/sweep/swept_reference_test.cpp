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

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

TEST(SweptReference, RandomScenariosPublishWhatThePlainImplementationPublished) {
#if defined(_WIN32)
    GTEST_SKIP() << "hashes recorded with the Linux math library";
#endif
    struct Case {
        uint32_t seed;
        uint64_t hash;
    };
    const Case cases[] = {
        {1, 0xf78429176ab7ca0eull},
        {2, 0x369d738bfdd449afull},
        {3, 0x08e868bff6e12480ull},
        {4, 0x84d2dc93b6b1eea5ull},
        {5, 0xba30588d3cc3b3ebull},
        {6, 0xc44f029773e6d924ull},
        {7, 0x7b55d851f865d0efull},
        {8, 0x5480a2e0f56f1695ull},
        {9, 0x56567587b0f9befcull},
        {10, 0xa43adbcf4b70729aull},
        {11, 0x11881b9573c76d72ull},
        {12, 0x232f22b050211ecbull},
        {13, 0x3b565718af46009cull},
        {14, 0x9d5ebf2baa07eb1aull},
        {15, 0x885b8d58c034c7cfull},
        {16, 0xd6ad631ccf2e2a96ull},
        {17, 0xe05a0b42e3b58eb8ull},
        {18, 0x027f8b2826d17d15ull},
        {19, 0x6f740b105ee00613ull},
        {20, 0x99b1cc1949b74431ull},
        {21, 0xdbb4b3a50a222f45ull},
        {22, 0xf46735d1567005b3ull},
        {23, 0xa3190f99357c0c28ull},
        {24, 0xe53fee40fff319cbull},
    };
    for (const Case& c : cases) {
        const lmx_test::SweptScenario scenario(c.seed);
        const std::vector<uint8_t> published =
            lmx_test::record(scenario, 300, lmx::testing::unique_mapping_name());
        ASSERT_FALSE(published.empty()) << c.seed;
        EXPECT_EQ(fnv1a(published), c.hash) << "seed " << c.seed << ": fft_size " << scenario.plan.fft_size
                                            << ", " << scenario.plan.n_points << " points";
    }
}

}  // namespace
