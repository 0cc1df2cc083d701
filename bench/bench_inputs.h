// Inputs shared by the benchmarks.
#pragma once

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
