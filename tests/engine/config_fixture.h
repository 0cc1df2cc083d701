// A valid real-time configuration for tests: 2 MS/s around 100 MHz, 1024-point
// Hann frames at 50 % overlap, every bin shown on 1024 points, no corrections,
// no zoom. The time constants and fixed I/Q values are valid too, so a test
// can switch dc_mode or iq_mode without touching them.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx_test {

// Limit for a drain that must succeed. A drain returns as soon as every frame
// is published, so a generous limit costs nothing when the test passes and
// keeps a slow, loaded (sanitizer) machine from failing it.
inline constexpr uint32_t kDrainMs = 60000;

inline lmx_config valid_config() {
    lmx_config c{};
    c.struct_size = sizeof(lmx_config);
    c.fft_size = 1024;
    c.sample_rate_hz = 2e6;
    c.center_hz = 100e6;
    c.overlap_percent = 50;
    c.window = LMX_WIN_HANN;
    c.kaiser_beta = 8.0;
    c.display_points = 1024;
    c.detector = LMX_DET_PEAK;
    c.persist_top_dbfs = 0.0f;
    c.persist_range_db = 100.0f;
    c.persist_decay_s = 1.0f;
    c.spectro_row_s = 0.1;
    c.dc_mode = LMX_DC_OFF;
    c.publish_hz = 30;
    c.fft_threads = 1;
    c.bin_lo = 0;
    c.bin_hi = 1024;
    c.dc_tau_s = 1.0;
    c.iq_mode = LMX_IQ_OFF;
    c.iq_tau_s = 1.0;
    c.iq_gain = 1.0;
    c.iq_phase_rad = 0.0;
    c.zoom_log2 = 0;
    c.zoom_offset_hz = 0.0;
    return c;
}

}  // namespace lmx_test
