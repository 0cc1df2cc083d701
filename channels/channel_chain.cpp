/*
 * Turns int8 I/Q pairs into channel samples. push() mixes a piece into the first half-band stage's
 * input, passes it down the stages and through the final filter, and appends the results to
 * output_, from which take() hands them out. The sample indices set by reset() advance along with
 * the data, so outputs keep their place in the stream.
 */
#include "channels/channel_chain.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace lmx {

namespace {

std::vector<ChannelHalfband> make_halfbands(uint32_t stages, std::size_t max_piece) {
    std::vector<ChannelHalfband> halfbands;
    halfbands.reserve(stages);
    for (uint32_t j = 0; j < stages; ++j) {
        // Stage j sees at most ceil(max_piece / 2^j) inputs per piece.
        const std::size_t inputs = ((max_piece - 1) >> j) + 1;
        halfbands.emplace_back(channel_halfband_row(j, stages), inputs);
    }
    return halfbands;
}

}  // namespace

// The initialisers rely on the members' declaration order: the filter needs the channel rate, and
// output_ asks the finished filter for its size. output_ holds two pushes of complex outputs,
// since one may be left over when the next arrives.
ChannelChain::ChannelChain(const lmx_channel& channel, double rate_hz, int64_t start_sample)
    : rate_hz_(rate_hz),
      stages_(channel.rate_log2),
      channel_rate_hz_(std::ldexp(rate_hz, -static_cast<int>(channel.rate_log2))),
      mixer_(channel_phase_step(channel.offset_hz, rate_hz)),
      halfbands_(make_halfbands(stages_, kMaxPiece)),
      filter_(channel.bandwidth_hz, channel_rate_hz_, (kMaxPiece >> stages_) + 1),
      scratch_(2 * kMaxPiece),
      output_(4 * max_outputs_per_push()) {
    reset(start_sample);
}

void ChannelChain::reset(int64_t start_sample) {
    next_sample_ = static_cast<uint64_t>(start_sample);
    // The index a stage gives its first output is the start index of the next, so stages and
    // filter agree on alignment.
    int64_t index = start_sample;
    for (ChannelHalfband& stage : halfbands_) {
        stage.reset(index);
        index = stage.next_output_index();
    }
    filter_.reset(index);
    out_begin_ = out_end_ = 0;
    out_first_index_ = index;
}

void ChannelChain::push(const int8_t* iq, std::size_t n) {
    assert(n <= kMaxPiece && available() <= max_outputs_per_push());
    // The mixer writes straight into the first stage's split input.
    ChannelHalfband& first = halfbands_.front();
    mixer_.mix(iq, n, next_sample_, first.input_split());
    first.appended(n);
    next_sample_ += n;
    // Each stage writes into the next one's split input, the last into the filter.
    for (std::size_t j = 0; j + 1 < halfbands_.size(); ++j) halfbands_[j].run_into(halfbands_[j + 1]);
    // back(), like front() above, needs at least one stage; channel_check refuses rate_log2 below
    // 2.
    const std::size_t count = halfbands_.back().run(scratch_.data());
    filter_.append(scratch_.data(), count);

    if (out_begin_ > 0) {  // move what is left to the front
        std::memmove(output_.data(), output_.data() + 2 * out_begin_, 2 * available() * sizeof(float));
        out_end_ -= out_begin_;
        out_begin_ = 0;
    }
    out_end_ += filter_.run(output_.data() + 2 * out_end_);
}

std::size_t ChannelChain::take(float* out, std::size_t max) {
    const std::size_t count = std::min(max, available());
    if (count == 0) return 0;
    std::memcpy(out, output_.data() + 2 * out_begin_, 2 * count * sizeof(float));
    out_begin_ += count;
    out_first_index_ += static_cast<int64_t>(count);
    if (out_begin_ == out_end_) out_begin_ = out_end_ = 0;
    return count;
}

double ChannelChain::effective_offset_hz() const {
    // The step is a signed fraction of a turn per sample: 2^62 at 20 MS/s is a quarter turn, so 5
    // MHz.
    return static_cast<double>(phase_step()) * 0x1p-64 * rate_hz_;
}

}  // namespace lmx
