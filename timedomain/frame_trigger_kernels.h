// The scans of the frame triggers over a frame's linear powers. Each vector
// kernel takes 8 floats per AVX2 step and finishes the remainder one by one;
// its `_scalar` twin gives identical results. A NaN never reaches a level
// and is never below one.
#pragma once

#include <cstdint>

namespace lmx::frame_trigger_kernels {

// The largest of x[0..n), starting from 0 (so 0 when every value is smaller).
float largest(const float* x, uint32_t n);
float largest_scalar(const float* x, uint32_t n);

// A frame against a mask: `over` when some x[i] >= enter[i], `clear` when
// every x[i] < exit[i].
struct MaskCompare {
    bool over = false;
    bool clear = true;
};
MaskCompare compare_mask(const float* x, const float* enter, const float* exit, uint32_t n);
MaskCompare compare_mask_scalar(const float* x, const float* enter, const float* exit, uint32_t n);

}  // namespace lmx::frame_trigger_kernels
