// Filter designs and the resampling ratio of the demodulator.
#pragma once

#include <cstdint>
#include <vector>

namespace lmx {

// Kaiser-window low-pass at rate a with passband edge b, stopband edge c and
// attenuation A dB: beta = 0.1102 (A - 8.7), half-length
// p = ceil(0.5 (A - 7.95) / ((c - b) * 14.357078426905355 / a)), cut-off at
// (b + c) / 2, taps normalised to sum 1. Returns the p + 1 taps h_0 .. h_p
// (the filter is symmetric: h_-n = h_n). Throws std::bad_alloc.
std::vector<float> design_lowpass(double rate_hz, double pass_hz, double stop_hz, double attenuation_db);

// A polyphase interpolation filter at rate r with `phases` phases of 2c taps
// each, c = ceil(0.5 * 72.05 / ((stop - pass) * 14.357078426905355 / r))
// (80 dB). Phase i tap j sits at t = (c - 1 - j) + i / phases; each phase is
// normalised to sum 1. Throws std::bad_alloc.
struct PolyphaseFilter {
    uint32_t phases = 0;
    uint32_t half_length = 0;  // c
    std::vector<float> coefficients;  // phase-major: phase i at i * 2c

    const float* phase(uint32_t i) const { return coefficients.data() + std::size_t{i} * 2 * half_length; }
};
PolyphaseFilter design_polyphase(double rate_hz, double pass_hz, double stop_hz, uint32_t phases);
uint32_t polyphase_half_length(double rate_hz, double pass_hz, double stop_hz);

// Audio sample j is taken at channel time j * M / L.
struct ResampleRatio {
    uint32_t up = 1;    // L, at most 4096
    uint32_t down = 1;  // M, at most 16384
};
// L / M for 48 kHz from a channel at stream rate S / 2^k: exact through the
// gcd when S is a whole number within limits, else the last continued-fraction
// convergent within them.
ResampleRatio resample_ratio(double stream_rate_hz, uint32_t rate_log2);

}  // namespace lmx
