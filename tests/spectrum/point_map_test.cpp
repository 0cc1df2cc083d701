/*
 * Checks how spectrum bins are shared out among display points when there are more bins than
 * points, equally many, or fewer. Hand-worked tables fix small cases, and a sweep over many size
 * pairs then checks the rounding rule itself using integers only. Ranges are half-open throughout,
 * so the end bin is one past the last bin read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "spectrum/point_map.h"

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

Ranges ranges_of(const lmx::PointMap& map) {
    Ranges r;
    for (uint32_t i = 0; i < map.n_points(); ++i) r.emplace_back(map.lo(i), map.hi(i));
    return r;
}

TEST(PointMap, SmallGeometries) {
    // Edges are rounded to the nearest bin: 10 bins on 3 points have exact edges 3.33 and 6.67,
    // giving 3 and 7. A tie goes down, so 7 bins on 4 points put the edge 3.5 at 3. That leaves
    // point 1 with a single bin, hence the minimum of 1. The offset bin_lo shifts the ranges
    // without changing their widths.
    struct Case {
        uint32_t bins, points, bin_lo;
        Ranges expected;
        uint32_t min_bins;
    } cases[] = {
        {8, 4, 0, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}, 2},
        {3, 8, 0, {{0, 1}, {0, 1}, {0, 1}, {1, 2}, {1, 2}, {2, 3}, {2, 3}, {2, 3}}, 1},
        {10, 3, 0, {{0, 3}, {3, 7}, {7, 10}}, 3},
        {7, 4, 0, {{0, 2}, {2, 3}, {3, 5}, {5, 7}}, 1},
        {7, 4, 100, {{100, 102}, {102, 103}, {103, 105}, {105, 107}}, 1},
        {5, 1, 3, {{3, 8}}, 5},
        {1, 3, 0, {{0, 1}, {0, 1}, {0, 1}}, 1},
    };
    for (const auto& c : cases) {
        const lmx::PointMap map(c.bins, c.points, c.bin_lo);
        EXPECT_EQ(ranges_of(map), c.expected) << c.bins << " onto " << c.points;
        EXPECT_EQ(map.min_bins_per_point(), c.min_bins) << c.bins << " onto " << c.points;
        EXPECT_EQ(map.first_bin(), c.expected.front().first);
        EXPECT_EQ(map.end_bin(), c.expected.back().second);
    }
}

TEST(PointMap, LargeEvenGeometries) {
    const lmx::PointMap wide(65536, 4096, 0);
    const lmx::PointMap same(4096, 4096, 0);
    for (uint32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(wide.lo(i), 16 * i);
        ASSERT_EQ(wide.hi(i), 16 * i + 16);
        ASSERT_EQ(same.lo(i), i);
        ASSERT_EQ(same.hi(i), i + 1);
    }
    EXPECT_EQ(wide.min_bins_per_point(), 16u);
    EXPECT_EQ(same.min_bins_per_point(), 1u);
}

// With at least as many bins as points the ranges tile the bins and every
// edge is the bin nearest to the exact edge B*i/N; with fewer bins each
// point reads the single bin under its own centre.
TEST(PointMap, TilingAndCentreProperties) {
    // The lists hold neighbours of 4096 on both sides, so the switch between the two rules, which
    // happens when bins drop below points, is crossed by a single bin.
    const uint32_t bin_counts[] = {1, 2, 3, 7, 100, 1023, 4095, 4096, 4097, 65536, 100001};
    const uint32_t point_counts[] = {1, 2, 3, 5, 640, 1001, 4096};
    for (uint32_t b : bin_counts) {
        for (uint32_t n : point_counts) {
            const lmx::PointMap map(b, n, 0);
            // Starts at the bin count, which no range can exceed, so the first point always
            // replaces or equals it.
            uint32_t fewest = b;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t lo = map.lo(i);
                const uint64_t hi = map.hi(i);
                ASSERT_LT(lo, hi);
                ASSERT_LE(hi, b);
                fewest = std::min<uint32_t>(fewest, static_cast<uint32_t>(hi - lo));
                if (b >= n) {
                    // Lying within half a bin of B*i/N is checked without fractions by multiplying
                    // by 2N. For 7 bins on 4 points at i = 2 this gives 24 - 28 = -4, just within
                    // the limit of 4, which is the tie case.
                    const int64_t twice_error = int64_t(2 * n * lo) - int64_t(2 * uint64_t{b} * i);
                    ASSERT_LE(std::abs(twice_error), int64_t{n}) << b << " onto " << n << " point " << i;
                    // No gap and no overlap between neighbours; together with the first and end
                    // bin checks below, this proves that the ranges cover every bin once.
                    if (i > 0) ASSERT_EQ(lo, map.hi(i - 1));
                } else {
                    ASSERT_EQ(hi, lo + 1);
                    // These two bounds say that lo is the whole part of B(2i+1)/(2N). For 3 bins
                    // on 8 points at i = 3: 16 <= 21 < 32, so the point reads bin 1.
                    ASSERT_LE(2 * n * lo, uint64_t{b} * (2 * i + 1));
                    ASSERT_GT(2 * n * (lo + 1), uint64_t{b} * (2 * i + 1));
                }
            }
            EXPECT_EQ(map.first_bin(), 0u);
            EXPECT_EQ(map.end_bin(), b);
            EXPECT_EQ(map.min_bins_per_point(), fewest);
        }
    }
}

TEST(PointMap, RejectsEmptyGeometry) {
    EXPECT_THROW(lmx::PointMap(0, 4, 0), std::invalid_argument);
    EXPECT_THROW(lmx::PointMap(4, 0, 0), std::invalid_argument);
}

}  // namespace
