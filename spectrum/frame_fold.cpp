/*
 * Converts each frame's shown bins to the averaging domain in chunks and folds them into running
 * maxima and minima. A run begins with start(), which resets only the mode and frame count; add()
 * then takes the frames one by one.
 */
#include "spectrum/frame_fold.h"

#include <algorithm>

#include "lumetra_dsp.h"
#include "spectrum/display_reducer.h"
#include "spectrum/display_reducer_kernels.h"
#include "spectrum/fast_db.h"

namespace lmx {
namespace {

namespace k = reducer_kernels;

// Bins converted at a time: the chunk stays in the first-level cache while
// both folds read it.
constexpr std::size_t kChunk = 1024;

}  // namespace

void power_to_domain(uint32_t avg_type, const float* power, float* out, std::size_t n) {
    switch (avg_type) {
        case LMX_AVG_LOG: fast_db_array(power, out, n); break;
        case LMX_AVG_VOLTAGE: k::sqrt_power(power, out, n); break;
        // Any other id is handled as power.
        default: k::floor_power(power, out, n); break;
    }
}

FrameFold::FrameFold(uint32_t first_bin, uint32_t span)
    : first_bin_(first_bin), span_(span), max_(span), min_(span), chunk_(std::min<std::size_t>(kChunk, span)) {}

void FrameFold::start(uint32_t mode) {
    mode_ = mode;
    frames_ = 0;
}

void FrameFold::add(const float* power) {
    // Returns before counting, so frames() stays 0 in such a run.
    if (mode_ == 0) return;
    const uint32_t avg_type = mode_ >> 8;
    // The first frame overwrites the accumulators, which still hold the previous run's values.
    const bool first = frames_++ == 0;
    const float* shown = power + first_bin_;
    // A span of 2500 goes through as 1024, 1024 and 452 bins.
    for (std::size_t offset = 0; offset < span_; offset += kChunk) {
        const std::size_t len = std::min<std::size_t>(kChunk, span_ - offset);
        power_to_domain(avg_type, shown + offset, chunk_.data(), len);
        if (mode_ & kAccMax) {
            float* acc = max_.data() + offset;
            if (first) std::copy(chunk_.data(), chunk_.data() + len, acc);
            else k::max_into(acc, chunk_.data(), len);
        }
        if (mode_ & kAccMin) {
            float* acc = min_.data() + offset;
            if (first) std::copy(chunk_.data(), chunk_.data() + len, acc);
            else k::min_into(acc, chunk_.data(), len);
        }
    }
}

}  // namespace lmx
