// A broadcast FM multiplex for the stereo and RDS tests: tones left and
// right, the 19 kHz pilot, RDS biphase symbols on 57 kHz and optional white
// noise, frequency-modulated at 75 kHz full deviation into complex samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "channels/rds_demod.h"

namespace lmx_test {

struct Broadcast {
    double rate = 480000.0;
    double left_hz = 0.0, right_hz = 0.0;  // 0: silent
    double tone_peak = 0.45;               // each tone's peak, share of the 0.9 programme part
    double pilot = 0.09;                   // pilot share of the full deviation
    double rds = 0.0;                      // RDS share of the full deviation
    double noise_hz = 0.0;                 // RMS of white noise added to the multiplex, Hz
    std::vector<uint8_t> data_bits;        // RDS data bits, sent cyclically (differentially encoded)
};

// Biphase baseband of differentially encoded `data`, peak about 1, at time t.
inline double rds_baseband(const std::vector<int8_t>& symbols, double t) {
    const double bit = t * lmx::RdsDemod::kBitRate;
    const auto centre = static_cast<long long>(std::floor(bit));
    double b = 0.0;
    for (long long k = centre - 6; k <= centre + 6; ++k) {
        if (k < 0) continue;
        const double tau = t - (static_cast<double>(k) + 0.5) / lmx::RdsDemod::kBitRate;
        b += symbols[static_cast<std::size_t>(k) % symbols.size()] * lmx::RdsDemod::matched_tap(tau);
    }
    return b / 3230.0;  // the pulse pair peaks near 3229
}

// The symbols of `data` sent cyclically: with an odd number of ones the
// encoder ends inverted, so two cycles make the repeating unit.
inline std::vector<int8_t> differential_symbols(const std::vector<uint8_t>& data) {
    int ones = 0;
    for (uint8_t bit : data) ones += bit;
    const std::size_t n = (ones % 2 ? 2 : 1) * data.size();
    std::vector<int8_t> symbols(n);
    int state = 0;
    for (std::size_t k = 0; k < n; ++k) {
        state ^= data[k % data.size()];
        symbols[k] = state ? 1 : -1;
    }
    return symbols;
}

inline std::vector<float> broadcast_signal(const Broadcast& b, std::size_t n) {
    const std::vector<int8_t> symbols = differential_symbols(b.data_bits);
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, b.noise_hz);
    std::vector<float> iq(2 * n);
    double phase = 0.0;
    const double two_pi = 2 * std::numbers::pi;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / b.rate;
        const double left = b.left_hz > 0 ? b.tone_peak * std::sin(two_pi * std::fmod(b.left_hz * t, 1.0)) : 0.0;
        const double right = b.right_hz > 0 ? b.tone_peak * std::sin(two_pi * std::fmod(b.right_hz * t, 1.0)) : 0.0;
        const double p = two_pi * std::fmod(19000.0 * t, 1.0);
        double mpx = 0.9 * ((left + right) / 2 + (left - right) / 2 * std::sin(2 * p)) + b.pilot * std::sin(p);
        if (b.rds > 0.0) mpx += b.rds * rds_baseband(symbols, t) * std::sin(3 * p);
        mpx = 75000.0 * mpx + (b.noise_hz > 0.0 ? noise(random) : 0.0);
        iq[2 * k] = static_cast<float>(0.5 * std::cos(phase));
        iq[2 * k + 1] = static_cast<float>(0.5 * std::sin(phase));
        phase = std::fmod(phase + two_pi * mpx / b.rate, two_pi);
    }
    return iq;
}

}  // namespace lmx_test
