/*
 * Shifts the wanted offset to 0 Hz by multiplying each sample with a rotation split in two: a
 * table entry for the place within a group of 4096 and one rotation for the group's start. The
 * constructor fills the table, and mix derives the phase from the absolute sample index, so calls
 * carry no state from one to the next.
 */
#include "timedomain/zero_span_mixer.h"

#include <cmath>
#include <numbers>

#include "timedomain/zero_span_kernels.h"

namespace lmx {
namespace {

// A phase in units of 2^-64 turn (wrapping, read as signed) in radians.
double radians(uint64_t turns) {
    // The signed reading keeps the angle within half a turn: 3 * 2^62, three quarters of a turn,
    // becomes -pi/2.
    return std::ldexp(static_cast<double>(static_cast<int64_t>(turns)), -64) * 2.0 * std::numbers::pi;
}

}  // namespace

int64_t ZeroSpanMixer::phase_step_for(double offset_hz, double sample_rate_hz) {
    double f = offset_hz / sample_rate_hz;
    // An f of 0.5 would scale to 2^63, which int64_t cannot hold; -0.5 is the same rotation and
    // fits.
    if (f >= 0.5) f -= 1.0;
    return std::llround(std::ldexp(f, 64));
}

ZeroSpanMixer::ZeroSpanMixer(double offset_hz, double sample_rate_hz)
    : phase_step_(phase_step_for(offset_hz, sample_rate_hz)), mix_cos_(kGroup), mix_sin_(kGroup) {
    // Unsigned, so that i * step wraps and drops only whole turns.
    const auto step = static_cast<uint64_t>(phase_step_);
    for (uint32_t i = 0; i < kGroup; ++i) {
        const double theta = radians(i * step);
        mix_cos_[i] = static_cast<float>(std::cos(theta));
        mix_sin_[i] = static_cast<float>(-std::sin(theta));
    }
}

void ZeroSpanMixer::mix(const int8_t* iq, uint32_t n, uint64_t first, float* out_i, float* out_q) const {
    const uint64_t group = first / kGroup;
    const double phi = radians(group * static_cast<uint64_t>(phase_step_) * kGroup);
    const zs_kernels::Rotation rotation{static_cast<float>(std::cos(phi)), static_cast<float>(-std::sin(phi))};
    const auto at = static_cast<uint32_t>(first % kGroup);
    zs_kernels::mix(iq, n, rotation, mix_cos_.data() + at, mix_sin_.data() + at, out_i, out_q);
}

}  // namespace lmx
