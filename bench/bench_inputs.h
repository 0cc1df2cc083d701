// Inputs shared by the benchmarks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "tests/engine/config_fixture.h"

namespace lmx_bench {

// `pairs` complex samples of uniform int8 noise, I first (the same every call).
inline std::vector<int8_t> noise_iq(std::size_t pairs) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> v(2 * pairs);
    for (auto& b : v) b = static_cast<int8_t>(byte(rng));
    return v;
}

// A tone in noise, `samples` long (the same every call): the end-to-end
// benchmarks' stream.
inline std::vector<int8_t> tone_in_noise(uint64_t samples) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> noise(-20, 20);
    std::vector<int8_t> v(2 * samples);
    for (uint64_t k = 0; k < samples; ++k) {
        const double phase = 0.3 * static_cast<double>(k);
        v[2 * k] = static_cast<int8_t>(std::lround(60.0 * std::cos(phase)) + noise(rng));
        v[2 * k + 1] = static_cast<int8_t>(std::lround(60.0 * std::sin(phase)) + noise(rng));
    }
    return v;
}

// The channel bank's typical set on an engine at `rate_hz`: eight channels,
// rate_log2 7, bandwidth 0.4 x the channel rate, offsets spread over the band.
inline int32_t set_typical_channels(lmx_engine* handle, double rate_hz) {
    for (int32_t c = 0; c < 8; ++c) {
        lmx_channel ch{};
        ch.struct_size = sizeof ch;
        ch.on = 1;
        ch.rate_log2 = 7;
        ch.bandwidth_hz = 0.4 * std::ldexp(rate_hz, -7);
        ch.offset_hz = -8e6 + 2e6 * c + 12345.0;
        if (const int32_t code = lmx_engine_set_channel(handle, c, &ch); code != LMX_OK) return code;
    }
    return LMX_OK;
}

// A streaming configuration for the pipeline benchmarks: the tests' valid
// configuration with the benchmark's size, threads, rate and pacing,
// Blackman-Harris, every bin shown.
inline lmx_config streaming_config(uint32_t fft_size, uint32_t threads, double rate_hz, double spectro_row_s,
                                   uint32_t publish_hz) {
    lmx_config c = lmx_test::valid_config();
    c.fft_size = fft_size;
    c.bin_hi = fft_size;
    c.fft_threads = threads;
    c.sample_rate_hz = rate_hz;
    c.window = LMX_WIN_BLACKMAN_HARRIS;
    c.spectro_row_s = spectro_row_s;
    c.publish_hz = publish_hz;
    return c;
}

}  // namespace lmx_bench
