// The gate's averaging of stretches: each stretch of L samples gives the
// mean power of its L div N FFTs of N points (N the largest power of two up
// to L, at most 65,536), and the stretches a running average whose weight
// settles at 1/avg_count. Built once per setting; averaging a stretch
// neither allocates nor locks.
#pragma once

#include <cstdint>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/correction_record.h"
#include "spectrum/power_stage.h"

namespace lmx {

struct GateGeometry {
    // From a record that passed gate_check at `sample_rate_hz`. Throws std::bad_alloc.
    GateGeometry(const lmx_gate& record, double sample_rate_hz, const CorrectionRecord& correction);

    // Adds the stretch of `length` I/Q pairs at `iq` to the running average.
    void average_stretch(const int8_t* iq);

    uint64_t delay;
    uint64_t length;
    uint32_t fft_n;
    uint32_t n_ffts;
    uint32_t avg_count;
    uint64_t accumulated = 0;
    PowerStage stage;
    CorrectionRecord correction;
    std::vector<float> power;
    std::vector<double> sum;
    std::vector<double> average;
};

// The largest power of two <= length, at most 65,536.
uint32_t gate_fft_size(uint64_t length);

}  // namespace lmx
