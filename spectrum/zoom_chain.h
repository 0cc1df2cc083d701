// The zoom's time-domain chain: the NCO mixer followed by zoom_log2 half-band
// decimators, turning int8 I/Q at the input rate into complex floats in
// full-scale units at 2^-zoom_log2 of it.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "spectrum/correction_record.h"
#include "spectrum/zoom_halfband.h"
#include "spectrum/zoom_nco.h"

namespace lmx {

class ZoomChain {
public:
    static constexpr uint32_t kMaxFeed = 4096;  // input pairs per zoom_feed
    static constexpr uint32_t kMaxLog2 = 12;

    // zoom_log2 in 1..12 and |zoom_offset_hz| <= sample_rate_hz / 2 (the
    // callers validate them). Throws std::bad_alloc.
    ZoomChain(uint32_t zoom_log2, double sample_rate_hz, double zoom_offset_hz);

    uint32_t zoom_log2() const { return zoom_log2_; }
    int64_t nco_step() const { return nco_.step(); }
    const ZoomHalfbandStage& stage(uint32_t g) const { return stages_[g]; }
    // Delay of the cascade in input samples (sum of K_g 2^g) and in output
    // samples, rounded up: output D is the first whose centre tap lies at or
    // after input sample 0.
    uint64_t delay_in() const { return delay_in_; }
    uint32_t delay_out() const { return delay_out_; }
    // Input samples consumed since creation or reset.
    uint64_t input_position() const { return input_position_; }
    // Decimated samples produced since creation or reset; output j is
    // complete once input sample j * 2^zoom_log2 has been fed.
    uint64_t output_position() const { return output_position_; }

    // Mixes and decimates min(count, 4096) input pairs with `correction`'s DC,
    // gain and cross; returns how many it took. The decimated samples it made
    // replace the previous contents of output(). No allocation.
    uint32_t zoom_feed(const int8_t* bytes, uint32_t count, const CorrectionRecord& correction);

    // The decimated samples of the last zoom_feed, 2^-(7 + zoom_log2) times
    // the cascade's sum so that a full-scale tone at the centre reads 127/128.
    const std::complex<float>* output() const { return output_.data(); }
    uint32_t output_count() const { return output_count_; }

    // Clears every buffer and position: the next sample fed is input 0.
    void reset();

private:
    uint32_t zoom_log2_;
    float out_scale_;
    ZoomNco nco_;
    std::vector<ZoomHalfbandStage> stages_;
    uint64_t delay_in_ = 0;
    uint32_t delay_out_ = 0;
    uint64_t input_position_ = 0;
    uint64_t output_position_ = 0;
    // Planar I/Q between the mixer and the stages, then stage to stage.
    std::vector<float> mixed_i_, mixed_q_;
    std::vector<float> ping_i_, ping_q_, pong_i_, pong_q_;
    std::vector<std::complex<float>> output_;
    uint32_t output_count_ = 0;
};

}  // namespace lmx
