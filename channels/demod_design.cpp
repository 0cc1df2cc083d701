/*
 * Computes the demodulator's filter taps and its resampling ratio. Both designs sample a
 * Kaiser-windowed sinc in double, with a length derived from transition width and attenuation, and
 * scale the sum to 1 before rounding to float. The ratio's up count is also the number of phases
 * DemodChain asks design_polyphase for.
 */
#include "channels/demod_design.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "channels/kaiser_sinc.h"

namespace lmx {

namespace {

constexpr double kTransitionScale = 14.357078426905355;
// This and the next value are the 80 dB cases of the formulas in design_lowpass: 80 - 7.95 and
// 0.1102 * (80 - 8.7).
constexpr double kLength80dB = 72.05;
constexpr double kBeta80dB = 7.85726;
constexpr uint32_t kMaxUp = 4096;
constexpr uint32_t kMaxDown = 16384;

// (2 fc / rate) sinc(2 fc t / rate) under a Kaiser window of half-length `half`.
double windowed_sinc(double t, double half, double fc, double rate, double beta, double i0_beta) {
    return kaiser_sinc(t, half, 2.0 * fc / rate, beta, i0_beta);
}

}  // namespace

std::vector<float> design_lowpass(double rate_hz, double pass_hz, double stop_hz, double attenuation_db) {
    const double beta = 0.1102 * (attenuation_db - 8.7);
    // stop_hz must lie above pass_hz. At 48000 with edges 4000 and 6000 and 70 dB, 31.025 / 0.5982
    // = 51.86 gives p = 52, so 53 taps are returned.
    const auto p = static_cast<std::size_t>(
        std::ceil(0.5 * (attenuation_db - 7.95) / ((stop_hz - pass_hz) * kTransitionScale / rate_hz)));
    const double fc = 0.5 * (pass_hz + stop_hz);
    const double i0_beta = bessel_i0(beta);
    std::vector<double> h(p + 1);
    double sum = 0.0;
    for (std::size_t n = 0; n <= p; ++n) {
        h[n] = windowed_sinc(static_cast<double>(n), static_cast<double>(p), fc, rate_hz, beta, i0_beta);
        // Taps other than the centre count twice because only one half of the symmetric filter is
        // stored.
        sum += n == 0 ? h[n] : 2.0 * h[n];
    }
    std::vector<float> taps(p + 1);
    for (std::size_t n = 0; n <= p; ++n) taps[n] = static_cast<float>(h[n] / sum);
    return taps;
}

uint32_t polyphase_half_length(double rate_hz, double pass_hz, double stop_hz) {
    return static_cast<uint32_t>(std::ceil(0.5 * kLength80dB / ((stop_hz - pass_hz) * kTransitionScale / rate_hz)));
}

PolyphaseFilter design_polyphase(double rate_hz, double pass_hz, double stop_hz, uint32_t phases) {
    PolyphaseFilter filter;
    filter.phases = phases;
    filter.half_length = polyphase_half_length(rate_hz, pass_hz, stop_hz);
    const uint32_t c = filter.half_length;
    const double fc = 0.5 * (pass_hz + stop_hz);
    const double i0_beta = bessel_i0(kBeta80dB);
    filter.coefficients.resize(std::size_t{phases} * 2 * c);
    std::vector<double> phase(2 * c);
    for (uint32_t i = 0; i < phases; ++i) {
        double sum = 0.0;
        for (uint32_t j = 0; j < 2 * c; ++j) {
            const double t = (static_cast<double>(c) - 1.0 - j) + static_cast<double>(i) / phases;
            // In phase 0 the last tap falls at t = -c, on the window's edge, and is set to 0.
            phase[j] = std::fabs(t) < c ? windowed_sinc(t, c, fc, rate_hz, kBeta80dB, i0_beta) : 0.0;
            sum += phase[j];
        }
        float* out = filter.coefficients.data() + std::size_t{i} * 2 * c;
        // Scaling each phase by itself gives a constant input the same output at every phase.
        for (uint32_t j = 0; j < 2 * c; ++j) out[j] = static_cast<float>(phase[j] / sum);
    }
    return filter;
}

ResampleRatio resample_ratio(double stream_rate_hz, uint32_t rate_log2) {
    const double s = stream_rate_hz;
    const uint64_t audio = uint64_t{48000} << rate_log2;
    // Below 9e15 a double holds whole numbers exactly. For 2400000 and k = 3, 384000 / 2400000
    // reduces by 96000 to 4 / 25.
    if (s == std::floor(s) && s >= 1.0 && s < 9e15) {
        const auto whole = static_cast<uint64_t>(s);
        const uint64_t g = std::gcd(audio, whole);
        if (audio / g <= kMaxUp && whole / g <= kMaxDown) {
            return {static_cast<uint32_t>(audio / g), static_cast<uint32_t>(whole / g)};
        }
    }
    // Continued fraction of the target: convergents h / k.
    double x = static_cast<double>(audio) / s;
    double h_prev = 0.0, h = 1.0, k_prev = 1.0, k = 0.0;
    ResampleRatio ratio{0, 0};
    for (int term = 0; term < 64; ++term) {
        const double a = std::floor(x);
        const double h_next = a * h + h_prev;
        const double k_next = a * k + k_prev;
        if (h_next > kMaxUp || k_next > kMaxDown) break;
        ratio = {static_cast<uint32_t>(h_next), static_cast<uint32_t>(k_next)};
        h_prev = h;
        h = h_next;
        k_prev = k;
        k = k_next;
        const double fraction = x - a;
        // Stops before dividing by zero or taking rounding residue for another term. A target of
        // 0.16 runs through 0 / 1, 1 / 6 and 4 / 25.
        if (fraction < 1e-12) break;
        x = 1.0 / fraction;
    }
    ratio.up = std::max<uint32_t>(ratio.up, 1);
    ratio.down = std::max<uint32_t>(ratio.down, 1);
    return ratio;
}

}  // namespace lmx
