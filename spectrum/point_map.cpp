/*
 * Precomputes, once per geometry, which bins each display point reads, in integer arithmetic only,
 * so neighbouring edges agree exactly.
 */
#include "spectrum/point_map.h"

#include <algorithm>
#include <stdexcept>

namespace lmx {

PointMap::PointMap(uint32_t shown_bins, uint32_t n_points, uint32_t bin_lo) : lo_(n_points), hi_(n_points) {
    if (shown_bins == 0 || n_points == 0) throw std::invalid_argument("point map: empty geometry");
    const uint64_t b = shown_bins;
    const uint64_t n = n_points;
    uint64_t fewest = b;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t lo;
        uint64_t hi;
        if (b < n) {
            lo = b * (2 * i + 1) / (2 * n);
            hi = std::max(lo + 1, b * (2 * i + 3) / (2 * n));
        } else {
            // 5 bins on 2 points: the inner edge 2.5 becomes (10 + 1) / 4 = 2, giving [0, 2) and
            // [2, 5); n - 1 sends exact halves down.
            lo = (2 * b * i + n - 1) / (2 * n);
            hi = std::max(lo + 1, (2 * b * (i + 1) + n - 1) / (2 * n));
        }
        fewest = std::min(fewest, hi - lo);
        lo_[i] = static_cast<uint32_t>(lo + bin_lo);
        hi_[i] = static_cast<uint32_t>(hi + bin_lo);
    }
    min_bins_per_point_ = static_cast<uint32_t>(fewest);
}

}  // namespace lmx
