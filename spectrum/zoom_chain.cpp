/*
 * Mixes int8 I/Q with the NCO, passes the planar result through the half-band stages in turn and
 * scales the last stage's samples into output_. The stages keep filter history between feeds, so
 * successive calls must carry continuous input. With more than kMaxFeed pairs, the caller has to
 * advance by the returned count and collect output() before the next call replaces it.
 */
#include "spectrum/zoom_chain.h"

#include <algorithm>
#include <cmath>

#include "spectrum/zoom_geometry.h"

namespace lmx {

ZoomChain::ZoomChain(uint32_t zoom_log2, double sample_rate_hz, double zoom_offset_hz)
    : zoom_log2_(zoom_log2),
      out_scale_(std::ldexp(1.0f, -7 - static_cast<int>(zoom_log2))),
      nco_(zoom_nco_step(sample_rate_hz, zoom_offset_hz)),
      mixed_i_(kMaxFeed),
      mixed_q_(kMaxFeed),
      ping_i_(kMaxFeed / 2),
      ping_q_(kMaxFeed / 2),
      pong_i_(kMaxFeed / 2),
      pong_q_(kMaxFeed / 2),
      output_(kMaxFeed >> zoom_log2) {
    stages_.reserve(zoom_log2);
    for (uint32_t g = 0; g < zoom_log2; ++g) {
        stages_.emplace_back(zoom_halfband_design(zoom_log2, g), kMaxFeed >> g);
        // A stage delays by K samples at its own input rate, each worth 2^g chain inputs:
        // zoom_log2 = 2 gives 15 + 2 * 17 = 49, and delay_out_ rounds 49 / 4 up to 13.
        delay_in_ += uint64_t{stages_.back().max_odd_offset()} << g;
    }
    const uint64_t rate_ratio = uint64_t{1} << zoom_log2;
    delay_out_ = static_cast<uint32_t>((delay_in_ + rate_ratio - 1) / rate_ratio);
}

uint32_t ZoomChain::zoom_feed(const int8_t* bytes, uint32_t count, const CorrectionRecord& correction) {
    const uint32_t n = std::min(count, kMaxFeed);
    nco_.mix(bytes, n, input_position_, correction, mixed_i_.data(), mixed_q_.data());
    const float* in_i = mixed_i_.data();
    const float* in_q = mixed_q_.data();
    uint32_t live = n;
    for (uint32_t g = 0; g < zoom_log2_; ++g) {
        float* out_i = (g % 2 == 0) ? ping_i_.data() : pong_i_.data();
        float* out_q = (g % 2 == 0) ? ping_q_.data() : pong_q_.data();
        live = stages_[g].push(in_i, in_q, live, out_i, out_q);
        in_i = out_i;
        in_q = out_q;
    }
    for (uint32_t j = 0; j < live; ++j) output_[j] = {in_i[j] * out_scale_, in_q[j] * out_scale_};
    output_count_ = live;
    input_position_ += n;
    output_position_ += live;
    return n;
}

void ZoomChain::reset() {
    for (ZoomHalfbandStage& stage : stages_) stage.reset();
    input_position_ = 0;
    output_position_ = 0;
    output_count_ = 0;
}

}  // namespace lmx
