// Where a zoom puts the spectrum: the NCO step that realises the offset, and
// the centre and rate of the zoomed frames.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

// The NCO step for `offset_hz` at `sample_rate_hz`, in 2^-64 turns per input
// sample: d = offset / rate, minus one turn when d >= 0.5, times 2^64 rounded
// to the nearest integer (halves away from zero). Needs |offset| <= rate / 2.
int64_t zoom_nco_step(double sample_rate_hz, double offset_hz);

// The NCO step expressed in Hz (what the mixer really moves to DC).
double zoom_realised_offset_hz(int64_t nco_step, double sample_rate_hz);

struct ZoomGeometry {
    double center_hz = 0.0;       // center_hz + the realised offset
    double sample_rate_hz = 0.0;  // sample_rate_hz / 2^zoom_log2
};

// The zoomed frames' centre and rate; the configuration's own without a zoom.
ZoomGeometry zoom_geometry(const lmx_config& config);

}  // namespace lmx
