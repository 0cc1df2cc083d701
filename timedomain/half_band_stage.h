// One half-band decimator of the zero-span chain: a Kaiser-windowed sinc with
// zero taps at the even offsets, evaluated only at even centres. Output m
// belongs to the same instant as input 2m.
#pragma once

#include <cstdint>
#include <vector>

#include "timedomain/zero_span_buffer.h"

namespace lmx {

class HalfbandStage {
public:
    // Design row 0..3 (0 is the sharpest, for the last stage). `piece` is the
    // most samples the stage receives between two runs. Throws std::bad_alloc.
    HalfbandStage(uint32_t row, uint32_t piece);

    // Tap count K for a design row, and the coefficients of the odd offsets
    // 1, 3, ..., K (they sum to 0.25, so the gain at DC is 1).
    static int32_t taps_of_row(uint32_t row);
    static std::vector<float> design(uint32_t row);

    int32_t taps() const { return taps_; }

    ZsSampleBuffer& input() { return input_; }

    // Appends every output whose input window is complete to `out`, then drops
    // the inputs no later output needs.
    void run(ZsSampleBuffer& out);

private:
    void filter(const float* x, std::size_t outputs, float* out);

    int32_t taps_;
    std::vector<float> coeffs_;
    ZsSampleBuffer input_;
    std::vector<float> odd_;   // polyphase halves of the inputs of one run
    std::vector<float> even_;
    int64_t outputs_done_ = 0;
};

}  // namespace lmx
