// The channel's numerically controlled oscillator: shifts stream sample n by
// e^(-j 2 pi n phase_step / 2^64) with a 4096-entry table and one phasor per
// 4096-sample block of the stream, so the phase stays exact over any run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/channel_halfband.h"

namespace lmx {

// nearest(c * 2^64) for c = offset_hz / rate_hz, with c - 1 when c >= 0.5, so
// +rate/2 is mixed as -rate/2. The turn per sample in units of 2^-64.
int64_t channel_phase_step(double offset_hz, double rate_hz);

class ChannelMixer {
public:
    static constexpr uint32_t kTableSize = 4096;

    explicit ChannelMixer(int64_t phase_step);  // throws std::bad_alloc

    int64_t phase_step() const { return step_; }

    // Pair j as full-scale floats times the rotation of stream sample
    // first + j (indices wrap modulo 2^64), written split by the parity of j
    // (straight into a half-band stage's input). Each sample's result depends
    // only on its index, never on how runs are cut.
    void mix(const int8_t* iq, std::size_t pairs, uint64_t first, PairSplit out);

private:
    void use_block(uint64_t block);

    int64_t step_;
    std::vector<float> table_;  // cos, -sin of k * step for k < 4096
    uint64_t phasor_block_ = 0;
    bool phasor_valid_ = false;
    float phasor_[2] = {1.0f, 0.0f};
};

// y[j] = (iq[j] / 128) * (table[j] * phasor), complex, for j < pairs, to
// out.even[j / 2] for even j and out.odd[j / 2] for odd j. The AVX2 kernel (8
// samples a step, the rest one by one) is bit-identical to its scalar twin.
namespace channel_mixer_kernels {
void mix_iq8(const int8_t* iq, std::size_t pairs, const float* table, const float* phasor, PairSplit out);
void mix_iq8_scalar(const int8_t* iq, std::size_t pairs, const float* table, const float* phasor, PairSplit out);
}  // namespace channel_mixer_kernels

}  // namespace lmx
