// The zoom's half-band decimate-by-two stages: Kaiser-windowed designs and the
// polyphase filter that keeps only the odd taps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lmx {

struct ZoomHalfbandDesign {
    uint32_t max_odd_offset;  // K: taps at the odd offsets 1, 3, ..., K
    double kaiser_beta;
};

// The design of stage g (0 at the input rate) of a cascade of zoom_log2
// stages: the last stage the sharpest, designs get cheaper towards the input.
ZoomHalfbandDesign zoom_halfband_design(uint32_t zoom_log2, uint32_t g);

// c_1, c_3, ..., c_K of the filter with centre tap 1 and taps c_k at +-k,
// normalised so that the odd taps sum to 0.5 (DC gain 2).
std::vector<float> zoom_halfband_taps(const ZoomHalfbandDesign& design);

// One stage for complex samples held as separate I and Q streams:
// y[m] = x[2m - K] + sum_k c_k (x[2m - K - k] + x[2m - K + k]), with x = 0
// before the first sample. Output m appears as soon as x[2m] has arrived, so
// the stage delays its input by K input samples.
class ZoomHalfbandStage {
public:
    // Takes at most `max_input` samples per push. Throws std::bad_alloc.
    ZoomHalfbandStage(const ZoomHalfbandDesign& design, uint32_t max_input);

    uint32_t max_odd_offset() const { return 2 * half_ - 1; }
    const std::vector<float>& taps() const { return taps_; }

    // Takes n <= max_input samples; writes (n + 1) / 2 or n / 2 outputs to
    // out_i/out_q and returns their count. No allocation.
    uint32_t push(const float* in_i, const float* in_q, uint32_t n, float* out_i, float* out_q);

    // Back to the state before the first sample.
    void reset();

private:
    // The samples of one stream split by the parity of their index: even[j]
    // holds x_e[next - (2H - 1) + j] and odd[j] holds x_o[next - H + j], with
    // x_e[j] = x[2j], x_o[j] = x[2j + 1] and `next` the next output's index.
    struct Phases {
        std::vector<float> even;
        std::vector<float> odd;
    };

    void split(const float* in, uint32_t n, Phases& phases) const;
    void filter_and_compact(Phases& phases, uint32_t count, float* out);

    uint32_t half_;  // H = (K + 1) / 2, the number of odd taps
    std::vector<float> taps_;
    Phases i_;
    Phases q_;
    uint32_t even_fill_ = 0;
    uint32_t odd_fill_ = 0;
    bool next_is_odd_ = false;  // parity of the next input's index
};

namespace zoom_kernels {

// first[j] = in[2j], second[j] = in[2j + 1] for j < pairs.
void deinterleave(const float* in, std::size_t pairs, float* first, float* second);
void deinterleave_scalar(const float* in, std::size_t pairs, float* first, float* second);

// The stage's filter: out[r] = odd[r] + sum_{i=1..H} taps[i-1] * (even[r+H-i]
// + even[r+H-1+i]), fused in the order i = 1..H. AVX2 8 outputs a step, the
// remainder one by one; bit-identical to the scalar twin.
void halfband_filter(const float* even, const float* odd, const float* taps, uint32_t half, std::size_t count,
                     float* out);
void halfband_filter_scalar(const float* even, const float* odd, const float* taps, uint32_t half,
                            std::size_t count, float* out);

}  // namespace zoom_kernels

}  // namespace lmx
