// The channel's final low-pass filter at the channel rate: a symmetric,
// centred Kaiser-windowed sinc whose passband reaches B/2 and whose -6 dB
// point lies at 0.55 B, about 80 dB down from 0.6 B on.
//
// The direct form (every output once its input k + h has arrived) runs
// wherever it costs less than kDirectBudget multiply-adds per second of
// stream; beyond that the filter runs by fast convolution (FastSymmetricFir,
// outputs in blocks), which keeps the longest filters real-time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/fast_fir.h"

namespace lmx {

// Taps w_0 .. w_h for bandwidth B at channel rate q, normalised to gain 1
// at DC; h = ceil(0.5 * 72.05 / (B * 1.4357078426905352 / q)).
std::vector<float> channel_filter_taps(double bandwidth_hz, double channel_rate_hz);

class ChannelFilter {
public:
    // Complex outputs per second times taps beyond which fast convolution runs.
    static constexpr double kDirectBudget = 1e9;

    // max_input: the most complex samples appended between two runs.
    ChannelFilter(double bandwidth_hz, double channel_rate_hz, std::size_t max_input);  // throws std::bad_alloc
    // Any symmetric filter given by its taps w_0 .. w_h, at `rate_hz` outputs
    // per second (0: always the direct form), with the direct form's budget.
    ChannelFilter(std::vector<float> taps, std::size_t max_input, double rate_hz = 0.0,
                  double budget = kDirectBudget);  // throws std::bad_alloc

    // Clears the history; the first input and the first output get index
    // `first_index`.
    void reset(int64_t first_index);

    void append(const float* iq, std::size_t n);

    // Writes every output k whose input k + h has arrived (fast convolution:
    // every output of the completed blocks); returns the count.
    std::size_t run(float* out);

    int64_t next_output_index() const { return fast_ ? fast_->next_output_index() : first_index_ + outputs_done_; }
    std::size_t half_length() const { return taps_.size() - 1; }
    bool fast() const { return fast_ != nullptr; }
    // The most outputs one run writes.
    std::size_t max_outputs_per_run() const;

private:
    std::vector<float> taps_;
    std::size_t max_input_;
    std::unique_ptr<FastSymmetricFir> fast_;
    std::vector<float> z_;        // complex inputs from local index base_
    int64_t first_index_ = 0;
    int64_t base_ = 0;            // local input index held in element 0
    int64_t inputs_ = 0;
    int64_t outputs_done_ = 0;
};

// out[k] = w[0] * z[k] + sum_{i=1..h} w[i] * (z[k - i] + z[k + i]), complex,
// for k < count (z readable from -h to count + h). The AVX2 kernel (8 complex
// outputs a step, then 4, then one by one) is bit-identical to its scalar twin.
namespace channel_filter_kernels {
void symmetric_fir(const float* z, const float* w, std::size_t h, std::size_t count, float* out);
void symmetric_fir_scalar(const float* z, const float* w, std::size_t h, std::size_t count, float* out);
}  // namespace channel_filter_kernels

}  // namespace lmx
