// Everything the gate thread needs for one setting, built whole on a host
// thread and handed over: the record, the stream it runs on, the averaging
// geometry, the stretch buffer and the shown range of the display.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lumetra_dsp.h"
#include "timedomain/gate_geometry.h"

namespace lmx {

struct GateContext {
    // From a record that passed gate_check for `config`. Throws std::bad_alloc.
    GateContext(const lmx_gate& record, const lmx_config& config, int64_t ticks_per_second);

    lmx_gate record;
    double rate;
    double centre_hz;
    uint32_t points;
    GateGeometry geometry;
    std::vector<int8_t> stretch;  // 2 L bytes
    std::vector<float> out_db;    // N
    double rbw_hz;
    int64_t min_interval;
    uint32_t first_bin = 0;
    uint32_t shown = 0;
};

// The gate bins [first, first + shown) of an n-point gate FFT that match the
// shown bins bin_lo..bin_hi of the configuration's fft_size-point frames.
struct GateShownRange {
    uint32_t first = 0;
    uint32_t shown = 0;
};
GateShownRange gate_shown_range(const lmx_config& config, uint32_t n);

}  // namespace lmx
