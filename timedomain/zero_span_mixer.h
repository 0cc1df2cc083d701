// The zero-span mixer: moves a tone at +offset_hz to 0 Hz. The phase advances
// by a 64-bit fraction of a turn per sample; one table of 4096 rotations and
// one double-precision rotation per group of 4096 samples keep it exact over
// any length of stream.
#pragma once

#include <cstdint>
#include <vector>

namespace lmx {

class ZeroSpanMixer {
public:
    static constexpr uint32_t kGroup = 4096;

    // Throws std::bad_alloc.
    ZeroSpanMixer(double offset_hz, double sample_rate_hz);

    // nearest(f * 2^64) for f = offset_hz / rate, +1/2 turn taken as -1/2.
    static int64_t phase_step_for(double offset_hz, double sample_rate_hz);

    int64_t phase_step() const { return phase_step_; }

    // Mixes n samples, the first of which is sample `first` since the restart;
    // they must all lie in one group (first mod 4096 + n <= 4096).
    void mix(const int8_t* iq, uint32_t n, uint64_t first, float* out_i, float* out_q) const;

private:
    int64_t phase_step_;
    std::vector<float> mix_cos_;  // cos(theta_i)
    std::vector<float> mix_sin_;  // -sin(theta_i)
};

}  // namespace lmx
