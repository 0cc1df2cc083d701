// FrameFold: the bin-by-bin maxima and minima of a run of consecutive frames
// in the display's averaging domain, that is what the display reducer's peak
// and minimum accumulators take from those frames. An FFT worker folds its
// frames right after their transforms, while each spectrum is still in its
// core's cache; the display thread then takes one fold instead of every
// frame's bins (DisplayReducer::reducer_add_fold).
//
// Converted values are never NaN (every conversion floors the power first),
// and the maximum or minimum of such values does not depend on how they are
// grouped, so the accumulators come out bit for bit as if each frame had been
// added. Sums depend on the order of their additions and the video filter on
// the previous frame, so a reducer that keeps either takes no folds
// (fold_mode 0).
//
// One thread at a time; every buffer is sized at construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lmx {

// `power` (n linear powers) in the averaging domain `avg_type` (LMX_AVG_*),
// floored: decibels, voltage or power.
void power_to_domain(uint32_t avg_type, const float* power, float* out, std::size_t n);

// The fold mode of a reducer: its averaging domain and the accumulators
// (kAccMax, kAccMin) that a fold must hold; 0 when it takes no folds.
inline constexpr uint32_t fold_mode(uint32_t avg_type, uint32_t acc_flags) { return (avg_type << 8) | acc_flags; }

class FrameFold {
public:
    // Frames per fold: a batch of frames is folded in runs of this many, so
    // that a display period ending inside a batch costs the display thread
    // at most one run of frames taken one by one.
    static constexpr uint32_t kFrames = 16;

    // Folds bins [first_bin, first_bin + span) of each frame. Throws
    // std::bad_alloc.
    FrameFold(uint32_t first_bin, uint32_t span);

    // Starts a new run for `mode` (a fold_mode; 0: the run holds nothing).
    void start(uint32_t mode);
    // Adds one frame of linear powers, indexed by frame position.
    void add(const float* power);

    uint32_t mode() const { return mode_; }
    uint32_t frames() const { return frames_; }
    uint32_t first_bin() const { return first_bin_; }
    uint32_t span() const { return span_; }
    // Per folded bin, from first_bin on; valid when mode() holds kAccMax or kAccMin.
    const float* max() const { return max_.data(); }
    const float* min() const { return min_.data(); }

private:
    uint32_t first_bin_;
    uint32_t span_;
    uint32_t mode_ = 0;
    uint32_t frames_ = 0;
    std::vector<float> max_;
    std::vector<float> min_;
    std::vector<float> chunk_;  // one converted chunk of bins
};

}  // namespace lmx
