// The readouts of the engine's health: the statistics counters (the
// mapping header's words, read without a lock) and the state of the front-end
// corrections, built from the copy of the correction statistics that the
// dispatcher writes after every batch.
#pragma once

#include <atomic>
#include <cstdint>

#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "spectrum/correction.h"

namespace lmx {

// The readers' copy of the DC and I/Q estimator state. Written by the
// dispatcher after each batch and read without a lock, so one report may mix
// two consecutive batches.
struct alignas(64) CorrectionReadout {
    std::atomic<double> mean_i{0.0};
    std::atomic<double> mean_q{0.0};
    std::atomic<uint64_t> updates{0};
    std::atomic<double> var_i{0.0};
    std::atomic<double> var_q{0.0};
    std::atomic<double> cov_iq{0.0};
    std::atomic<double> weight{0.0};
    std::atomic<uint64_t> frames{0};  // frames that got a correction record

    void store(const CorrectionStats& stats);
    CorrectionStats load() const;
    void clear() { store(CorrectionStats{}); }
};

// Each header word is read once, atomically.
lmx_stats read_stats(const lmx_shm_header& header, bool ui_gone);

// The report for the configuration in force (`swept` for a sweep, which
// neither corrects nor tracks).
lmx_frontend_state frontend_state(const lmx_config& config, bool swept, const CorrectionReadout& copy);

}  // namespace lmx
