// The digital down-converter of one channel: the mixer moves the channel's
// offset to 0 Hz, rate_log2 half-band stages decimate by 2 each, and the final
// filter cuts the channel's bandwidth. Output m of the chain is channel sample
// index m, aligned with stream sample m * 2^rate_log2 (the filters are
// centred, so the decimation adds no delay to the time bookkeeping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/channel_filter.h"
#include "channels/channel_mixer.h"
#include "channels/channel_halfband.h"
#include "lumetra_dsp.h"

namespace lmx {

class alignas(32) ChannelChain {
public:
    static constexpr std::size_t kMaxPiece = 4096;  // input samples per push

    // `channel` must be on and valid at rate_hz (channel_check). The first
    // input is stream sample `start_sample`. Throws std::bad_alloc.
    ChannelChain(const lmx_channel& channel, double rate_hz, int64_t start_sample);

    // Clears every history to zeros; the next input is stream sample
    // `start_sample`.
    void reset(int64_t start_sample);

    // Runs the next n <= kMaxPiece int8 I/Q pairs. Take the outputs of one
    // push before the next (a push yields at most max_outputs_per_push()).
    void push(const int8_t* iq, std::size_t n);

    // Copies up to `max` outputs (I, Q floats) not yet taken; returns the count.
    std::size_t take(float* out, std::size_t max);

    std::size_t available() const { return out_end_ - out_begin_; }
    // Channel sample index of the first output not yet taken.
    int64_t first_available_index() const { return out_first_index_; }

    std::size_t max_outputs_per_push() const { return filter_.max_outputs_per_run(); }
    // True when the final filter runs by fast convolution (outputs in blocks).
    bool fast_filter() const { return filter_.fast(); }
    double rate_hz() const { return rate_hz_; }
    uint32_t stages() const { return stages_; }
    double channel_rate_hz() const { return channel_rate_hz_; }
    int64_t phase_step() const { return mixer_.phase_step(); }
    // The offset the mixer really uses: phase_step * 2^-64 * rate.
    double effective_offset_hz() const;

private:
    double rate_hz_;
    uint32_t stages_;
    double channel_rate_hz_;
    ChannelMixer mixer_;
    std::vector<ChannelHalfband> halfbands_;
    ChannelFilter filter_;
    std::vector<float> scratch_;  // the last half-band stage's outputs of one piece
    std::vector<float> output_;   // outputs not yet taken: [out_begin_, out_end_)
    std::size_t out_begin_ = 0;
    std::size_t out_end_ = 0;
    int64_t out_first_index_ = 0;
    uint64_t next_sample_ = 0;    // stream index of the next input, modulo 2^64
};

}  // namespace lmx
