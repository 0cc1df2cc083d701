// FM broadcast audio as mono: the de-emphasised multiplex serves as L + R
// for both ears and the block values stay 0. This is where the stereo and RDS
// decoder sits in the broadcast chain: it takes each multiplex sample and
// each resampled audio sample through the same two calls.
#pragma once

#include <cmath>
#include <cstdint>

namespace lmx {

class FmBroadcastMono {
public:
    FmBroadcastMono(double mpx_rate_hz, uint32_t deemphasis_us) : rate_hz_(mpx_rate_hz) {
        set_deemphasis(deemphasis_us);
    }

    // g = 1 - e^(-1 / (tau r)), 1 without de-emphasis.
    void set_deemphasis(uint32_t deemphasis_us) {
        g_ = deemphasis_us == 0 ? 1.0 : 1.0 - std::exp(-1.0 / (deemphasis_us * 1e-6 * rate_hz_));
    }
    void reset() { sum_ = 0.0; }

    // Per multiplex sample f (Hz): the de-emphasised L + R.
    double mpx(double f) {
        sum_ += g_ * (f - sum_);
        return sum_;
    }

private:
    double rate_hz_;
    double g_ = 1.0;
    double sum_ = 0.0;
};

}  // namespace lmx
