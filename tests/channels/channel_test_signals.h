// Test signals and measurements for the channel and listen tests: int8 and
// float complex tones, FM and AM modulated carriers, and a least-squares sine
// fit that gives a tone's amplitude and SINAD.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace lmx_test {

// Phase of sample n of a tone at `hz` for `rate`, exact modulo one turn.
inline double tone_phase(double hz, double rate, uint64_t n) {
    return 2 * std::numbers::pi * std::fmod(hz / rate * static_cast<double>(n), 1.0);
}

// Complex baseband at `rate`: phase(n) and amplitude(n) given per sample.
template <typename Phase, typename Amplitude>
std::vector<float> complex_signal(std::size_t n, Phase phase, Amplitude amplitude) {
    std::vector<float> iq(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const double p = phase(k);
        const double a = amplitude(k);
        iq[2 * k] = static_cast<float>(a * std::cos(p));
        iq[2 * k + 1] = static_cast<float>(a * std::sin(p));
    }
    return iq;
}

// The same as int8 pairs (full scale 128), starting at stream sample `first`.
inline std::vector<int8_t> to_iq8(const std::vector<float>& iq) {
    std::vector<int8_t> bytes(iq.size());
    for (std::size_t k = 0; k < iq.size(); ++k) bytes[k] = static_cast<int8_t>(std::lround(128.0 * iq[k]));
    return bytes;
}

// An FM carrier at `carrier_hz`: a tone of `tone_hz` with `deviation_hz`.
inline std::vector<float> fm_signal(std::size_t n, double rate, double carrier_hz, double tone_hz, double deviation_hz,
                                    double amplitude, uint64_t first = 0) {
    const double index = deviation_hz / tone_hz;
    return complex_signal(
        n,
        [&](std::size_t k) {
            const uint64_t s = first + k;
            return tone_phase(carrier_hz, rate, s) + index * std::sin(tone_phase(tone_hz, rate, s));
        },
        [&](std::size_t) { return amplitude; });
}

// An AM carrier at `carrier_hz` with modulation depth `depth` at `tone_hz`.
inline std::vector<float> am_signal(std::size_t n, double rate, double carrier_hz, double tone_hz, double depth,
                                    double amplitude, uint64_t first = 0) {
    return complex_signal(
        n, [&](std::size_t k) { return tone_phase(carrier_hz, rate, first + k); },
        [&](std::size_t k) { return amplitude * (1.0 + depth * std::cos(tone_phase(tone_hz, rate, first + k))); });
}

struct SineFit {
    double amplitude = 0.0;
    double sinad_db = 0.0;
};

// Least-squares fit of a + b cos + c sin at `hz` over x[begin, end) at
// `rate`; SINAD = the tone's power over everything else (DC removed).
inline SineFit fit_sine(const std::vector<float>& x, std::size_t begin, std::size_t end, double hz, double rate,
                        std::size_t stride = 1, std::size_t offset = 0) {
    double s[3][3] = {}, r[3] = {};
    auto basis = [&](std::size_t k, double* b) {
        const double p = tone_phase(hz, rate, k);
        b[0] = 1.0;
        b[1] = std::cos(p);
        b[2] = std::sin(p);
    };
    for (std::size_t k = begin; k < end; ++k) {
        double b[3];
        basis(k, b);
        const double v = x[k * stride + offset];
        for (int i = 0; i < 3; ++i) {
            r[i] += b[i] * v;
            for (int j = 0; j < 3; ++j) s[i][j] += b[i] * b[j];
        }
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    auto det = [](double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(s);
    double coef[3];
    for (int c = 0; c < 3; ++c) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = j == c ? r[i] : s[i][j];
        coef[c] = det(m) / d;
    }
    double tone = 0.0, rest = 0.0;
    for (std::size_t k = begin; k < end; ++k) {
        double b[3];
        basis(k, b);
        const double t = coef[1] * b[1] + coef[2] * b[2];
        const double e = x[k * stride + offset] - coef[0] - t;
        tone += t * t;
        rest += e * e;
    }
    return {std::hypot(coef[1], coef[2]), 10.0 * std::log10(tone / std::max(rest, 1e-300))};
}

}  // namespace lmx_test
