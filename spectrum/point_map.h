// Which bins of a spectrum feed which display point.
#pragma once

#include <cstdint>
#include <vector>

namespace lmx {

// Point i of n_points covers the half-open bin range [lo(i), hi(i)) of the
// frame. With fewer bins than points neighbouring points share bins (each
// point takes the bin under its own centre); otherwise the ranges tile the
// shown bins with their edges rounded to the nearest bin. Every point has at
// least one bin.
class PointMap {
public:
    // shown_bins bins starting at frame position bin_lo, onto n_points points.
    // Both counts must be at least 1 (std::invalid_argument otherwise).
    PointMap(uint32_t shown_bins, uint32_t n_points, uint32_t bin_lo);

    uint32_t n_points() const { return static_cast<uint32_t>(lo_.size()); }
    uint32_t lo(uint32_t point) const { return lo_[point]; }
    uint32_t hi(uint32_t point) const { return hi_[point]; }
    const uint32_t* lo_data() const { return lo_.data(); }
    const uint32_t* hi_data() const { return hi_.data(); }

    // The frame positions that any point reads: [first_bin, end_bin).
    uint32_t first_bin() const { return lo_.front(); }
    uint32_t end_bin() const { return hi_.back(); }

    // The fewest bins of any point (never more than the shown bins).
    uint32_t min_bins_per_point() const { return min_bins_per_point_; }

private:
    std::vector<uint32_t> lo_;
    std::vector<uint32_t> hi_;
    uint32_t min_bins_per_point_ = 0;
};

}  // namespace lmx
