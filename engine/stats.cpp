#include "engine/stats.h"

#include <algorithm>
#include <cmath>

namespace lmx {
namespace {

constexpr double kVarianceFloor = 1e-12;
constexpr double kConverged = 0.95;

template <typename T>
T load(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}

// Gain ratio r and correlation rho of the adaptive estimates; false while the
// variances are too small to give any.
bool estimates(double var_i, double var_q, double cov_iq, double& r, double& rho) {
    if (!(var_i > kVarianceFloor && var_q > kVarianceFloor)) return false;
    r = std::sqrt(var_q / var_i);
    rho = std::clamp(cov_iq / std::sqrt(var_i * var_q), -1.0, 1.0);
    return true;
}

// The record's gain and cross for Q of a receiver whose Q is r times
// (cos phi Q0 + sin phi I0), in the record's float arithmetic; true unless
// that leaves Q unchanged.
bool correction_is_active(double r, double sin_phi) {
    const double c = std::sqrt(1.0 - sin_phi * sin_phi);
    const auto gain = static_cast<float>(1.0 / (c * r));
    const auto cross = static_cast<float>(-sin_phi / c);
    return gain != 1.0f || cross != 0.0f;
}

}  // namespace

void CorrectionReadout::clear() {
    for (std::atomic<double>* v : {&mean_i, &mean_q, &var_i, &var_q, &cov_iq, &weight}) v->store(0.0, std::memory_order_relaxed);
    frames.store(0, std::memory_order_relaxed);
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
    lmx_frontend_state out{};
    out.dc_i = copy.mean_i.load(std::memory_order_relaxed);
    out.dc_q = copy.mean_q.load(std::memory_order_relaxed);
    out.weight = copy.weight.load(std::memory_order_relaxed);
    out.frames = copy.frames.load(std::memory_order_relaxed);
    out.iq_gain = 1.0;
    out.iq_phase_rad = 0.0;
    bool active = false;
    if (config.iq_mode == LMX_IQ_FIXED) {
        out.iq_gain = config.iq_gain;
        out.iq_phase_rad = config.iq_phase_rad;
        active = correction_is_active(config.iq_gain, std::sin(config.iq_phase_rad));
    } else if (config.iq_mode == LMX_IQ_ADAPTIVE) {
        double r = 1.0;
        double rho = 0.0;
        if (estimates(copy.var_i.load(std::memory_order_relaxed), copy.var_q.load(std::memory_order_relaxed),
                      copy.cov_iq.load(std::memory_order_relaxed), r, rho)) {
            out.iq_gain = r;
            out.iq_phase_rad = std::asin(rho);
            active = out.weight >= kConverged && r >= 0.5 && r <= 2.0 && std::fabs(out.iq_phase_rad) <= 0.5 &&
                     correction_is_active(r, rho);
        }
    }
    const bool tracking = config.dc_mode == LMX_DC_TRACK || config.iq_mode == LMX_IQ_ADAPTIVE;
    out.correcting = !swept && active ? 1u : 0u;
    out.tracking = !swept && tracking ? 1u : 0u;
    return out;
}

}  // namespace lmx
