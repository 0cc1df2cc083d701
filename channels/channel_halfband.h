// One half-band decimate-by-2 stage of a channel: a Kaiser-windowed half-band
// filter evaluated only at even centres, with zero history before its first
// input, on interleaved complex floats (I, Q) split by index parity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lmx {

// Where a run of complex samples goes when it is split by parity: sample j
// of the run to even[j / 2] (j even) or odd[j / 2] (j odd), as complex
// (I, Q) pairs.
struct PairSplit {
    float* even;
    float* odd;

    // The split of the samples that follow the first n.
    PairSplit after(std::size_t n) const {
        return (n & 1) ? PairSplit{odd + (n - 1), even + (n + 1)} : PairSplit{even + n, odd + n};
    }
};

// The row of stage j (0 = at the stream rate) in a cascade of n stages: the
// last stage gets the sharpest row 0, every stage before the last three row 3.
uint32_t channel_halfband_row(uint32_t stage, uint32_t stage_count);

// The taps are the zero-span chain's half-band designs (HalfbandStage::design).
class ChannelHalfband {
public:
    // max_input: the most complex samples appended between two runs.
    ChannelHalfband(uint32_t row, std::size_t max_input);  // throws std::bad_alloc

    // Clears the history. The first input gets index `first_index`; output m
    // is centred on input 2m, the first output is m = ceil(first_index / 2).
    void reset(int64_t first_index);

    // Appending n consecutive complex samples (n <= max_input since the last
    // run): where the next inputs go, split by parity; then how many were
    // written there.
    PairSplit input_split();
    void appended(std::size_t n) { inputs_ += static_cast<int64_t>(n); }

    // Writes every output whose taps have all arrived; returns their count.
    std::size_t run(float* out);
    // The same, appending the outputs to the next stage's input.
    std::size_t run_into(ChannelHalfband& next);

    // Index of the next output (the first output index plus outputs so far).
    int64_t next_output_index() const { return first_output_ + outputs_done_; }
    uint32_t taps() const { return static_cast<uint32_t>(2 * coeffs_.size() - 1); }

private:
    std::size_t ready_outputs() const;  // outputs whose taps have all arrived
    std::size_t next_slot() const;      // pair of the next output's centre
    void finish(std::size_t count);     // counts them, drops the history they no longer need

    std::vector<float> coeffs_;
    // Inputs split by the parity of their index: pair r holds inputs 2r and
    // 2r + 1, counted from the pair of the first input (r = 0).
    std::vector<float> even_;
    std::vector<float> odd_;
    int64_t phase_ = 0;          // 1 when the first input's index is odd
    int64_t first_output_ = 0;   // index of output 0
    int64_t base_pair_ = 0;      // pair held in element 0
    int64_t inputs_ = 0;         // inputs appended since the reset
    int64_t outputs_done_ = 0;
};

// out[m] = 0.5 * even[m] + sum_t coeffs[t] * (odd[m - t - 1] + odd[m + t]),
// complex, for m < count (odd must be readable from index -n_coeffs). The AVX2
// kernel (4 complex outputs a step, the taps unrolled for the four designs'
// lengths) is bit-identical to its scalar twin.
namespace channel_halfband_kernels {
void decimate(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs, std::size_t count,
              float* out);
void decimate_scalar(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                     std::size_t count, float* out);
// The same outputs split by the parity of m (as PairSplit says).
void decimate_split(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                    std::size_t count, PairSplit out);
void decimate_split_scalar(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                           std::size_t count, PairSplit out);

}  // namespace channel_halfband_kernels

}  // namespace lmx
