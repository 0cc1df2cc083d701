/*
 * Derives a gain from one level per block: update does nothing on hold, otherwise it picks the
 * envelope or sideband tracker, and each divides its target by its estimate, capped at kMaxGain.
 */
#include "channels/demod_agc.h"

#include <algorithm>
#include <cmath>

namespace lmx {

namespace {
constexpr double kMaxGain = 1000.0;
constexpr double kEnvelopeTarget = 0.28284271247461906;
constexpr double kSidebandTarget = 0.1;
}  // namespace

DemodAgc::DemodAgc(Kind kind, uint32_t agc, uint32_t hang_blocks) : kind_(kind), hang_blocks_(hang_blocks) {
    attack_ = 1.0 - std::exp(-0.5);
    set_agc(agc);
}

// Time constants are in blocks: slow uses 1000 with a 500-block running mean, fast 100 with 50.
void DemodAgc::set_agc(uint32_t agc) {
    agc_ = agc;
    const double t = agc == 2 ? 1000.0 : 100.0;
    decay_ = 1.0 - std::exp(-1.0 / t);
    slow_ = 1.0 - std::exp(-2.0 / t);
    warm_blocks_ = 0.5 * t;
}

void DemodAgc::clear() {
    gain_ = 1.0;
    e_ = u_ = sum_ = power_ = 0.0;
    hang_ = 0;
    // Far above warm_blocks_, so the running mean stays off until a hang ends and sets the count
    // to 1.
    count_ = 1e300;
}

void DemodAgc::update(double mean_level, double mean_square) {
    if (agc_ == 0) return;
    if (kind_ == Kind::envelope) {
        update_envelope(mean_level);
    } else {
        update_sideband(mean_square);
    }
}

void DemodAgc::update_envelope(double s) {
    if (e_ <= 0.0) {
        e_ = s;
        hang_ = hang_blocks_;
    } else if (s > 3.0 * e_) {
        hang_ = hang_blocks_;
    }
    if (hang_ >= 1) {
        // During a hang the estimate can rise but not fall.
        e_ = u_ = std::max(e_ + attack_ * (s - e_), e_);
        if (--hang_ == 0) {
            count_ = 1.0;
            sum_ = e_;
        }
    } else if (count_ < warm_blocks_) {
        sum_ += s;
        count_ += 1.0;
        e_ = u_ = sum_ / count_;
    } else {
        u_ += slow_ * (s - u_);
        e_ += slow_ * (u_ - e_);
    }
    // A zero estimate takes the cap instead of dividing by zero.
    gain_ = e_ <= 0.0 ? kMaxGain : std::min(kEnvelopeTarget / e_, kMaxGain);
}

void DemodAgc::update_sideband(double p) {
    power_ += (p - power_) * (p > power_ ? attack_ : decay_);
    gain_ = power_ <= 0.0 ? kMaxGain : std::min(kSidebandTarget / std::sqrt(power_), kMaxGain);
}

}  // namespace lmx
