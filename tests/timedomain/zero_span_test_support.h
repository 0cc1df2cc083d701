// Inputs and records shared by the zero-span and trigger tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "lumetra_dsp.h"

namespace lmx::testing {

inline lmx_zero_span zero_span_record(double offset_hz, double rbw_hz, double point_s, uint32_t detector) {
    lmx_zero_span zs{};
    zs.struct_size = sizeof(lmx_zero_span);
    zs.on = 1;
    zs.offset_hz = offset_hz;
    zs.rbw_hz = rbw_hz;
    zs.point_s = point_s;
    zs.detector = detector;
    return zs;
}

// A trigger of `mode` at `level_dbfs` with 3 dB hysteresis, rising, no holdoff or duration rule.
inline lmx_trigger_ex trigger_record(uint32_t mode = LMX_TRIG_IF_POWER, float level_dbfs = -20.0f) {
    lmx_trigger_ex t{};
    t.struct_size = sizeof t;
    t.mode = mode;
    t.level_dbfs = level_dbfs;
    t.hysteresis_db = 3.0f;
    return t;
}

// amplitude * exp(j 2 pi f n / rate), rounded to int8 counts (I first).
inline std::vector<int8_t> tone_iq(std::size_t n, double f_hz, double rate_hz, double amplitude = 127.0) {
    std::vector<int8_t> iq(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const double phase = 2.0 * std::numbers::pi * std::fmod(f_hz * static_cast<double>(k) / rate_hz, 1.0);
        iq[2 * k] = static_cast<int8_t>(std::lround(amplitude * std::cos(phase)));
        iq[2 * k + 1] = static_cast<int8_t>(std::lround(amplitude * std::sin(phase)));
    }
    return iq;
}

inline std::vector<int8_t> noise_iq(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> iq(2 * n);
    for (auto& b : iq) b = static_cast<int8_t>(byte(rng));
    return iq;
}

// The power response in dB of a Gaussian filter whose half-power full width is rbw_hz.
inline double gaussian_response_db(double delta_hz, double rbw_hz) {
    const double x = 2.0 * delta_hz / rbw_hz;
    return -10.0 * std::log10(2.0) * x * x;
}

}  // namespace lmx::testing
