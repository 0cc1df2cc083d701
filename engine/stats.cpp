/*
 * Turns shared counters and estimator values into plain report structs without taking a lock.
 * read_stats copies words out of the mapping header, while CorrectionReadout carries the estimator
 * values between threads field by field. frontend_state takes one such copy and combines it with
 * the configuration.
 */
#include "engine/stats.h"

#include <algorithm>
#include <cmath>

namespace lmx {
namespace {

template <typename T>
T load(const T& word) {
    // atomic_ref is built over a non-const object, hence the const_cast; the word is only loaded,
    // never written.
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}

}  // namespace

void CorrectionReadout::store(const CorrectionStats& s) {
    // Relaxed order is enough because each field is atomic by itself and no other data is
    // published through it.
    mean_i.store(s.mean_i, std::memory_order_relaxed);
    mean_q.store(s.mean_q, std::memory_order_relaxed);
    updates.store(s.updates, std::memory_order_relaxed);
    var_i.store(s.var_i, std::memory_order_relaxed);
    var_q.store(s.var_q, std::memory_order_relaxed);
    cov_iq.store(s.cov_iq, std::memory_order_relaxed);
    weight.store(s.weight, std::memory_order_relaxed);
    frames.store(s.frames, std::memory_order_relaxed);
}

CorrectionStats CorrectionReadout::load() const {
    CorrectionStats s;
    s.mean_i = mean_i.load(std::memory_order_relaxed);
    s.mean_q = mean_q.load(std::memory_order_relaxed);
    s.updates = updates.load(std::memory_order_relaxed);
    s.var_i = var_i.load(std::memory_order_relaxed);
    s.var_q = var_q.load(std::memory_order_relaxed);
    s.cov_iq = cov_iq.load(std::memory_order_relaxed);
    s.weight = weight.load(std::memory_order_relaxed);
    s.frames = frames.load(std::memory_order_relaxed);
    return s;
}

lmx_stats read_stats(const lmx_shm_header& header, bool ui_gone) {
    lmx_stats out{};
    out.spectra = load(header.spectra);
    out.dropped_transfers = load(header.dropped_transfers);
    out.bytes_fed = load(header.bytes_fed);
    out.transfers = load(header.transfers);
    out.clipped_samples = load(header.clipped_samples);
    out.samples_in = load(header.samples_in);
    out.engine_state = load(header.engine_state);
    out.ui_gone = ui_gone ? 1u : 0u;
    return out;
}

lmx_frontend_state frontend_state(const lmx_config& config, bool swept, const CorrectionReadout& copy) {
    // One local copy feeds both the reported numbers and the decision below, so the two cannot
    // disagree.
    const CorrectionStats stats = copy.load();
    lmx_frontend_state out{};
    out.dc_i = stats.mean_i;
    out.dc_q = stats.mean_q;
    out.weight = stats.weight;
    out.frames = stats.frames;
    // Gain 1 and phase 0 mean no correction; they stay when the adaptive estimates are not
    // available.
    out.iq_gain = 1.0;
    out.iq_phase_rad = 0.0;
    if (config.iq_mode == LMX_IQ_FIXED) {
        out.iq_gain = config.iq_gain;
        out.iq_phase_rad = config.iq_phase_rad;
    } else if (const CorrectionEstimates e = correction_estimates(stats);
               config.iq_mode == LMX_IQ_ADAPTIVE && e.available) {
        out.iq_gain = e.r;
        // rho is the sine of the phase error: 0.5 gives about 0.5236 rad.
        out.iq_phase_rad = std::asin(e.rho);
    }
    const bool correcting = !correction_current(stats, config.iq_mode, config.iq_gain, config.iq_phase_rad).neutral();
    const bool tracking = config.dc_mode == LMX_DC_TRACK || config.iq_mode == LMX_IQ_ADAPTIVE;
    // A sweep forces both flags to 0, though the offsets, gain and phase above are still filled
    // in.
    out.correcting = !swept && correcting ? 1u : 0u;
    out.tracking = !swept && tracking ? 1u : 0u;
    return out;
}

}  // namespace lmx
