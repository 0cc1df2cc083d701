/*
 * Estimates the DC offset and I/Q imbalance of a sample stream and turns them into one correction
 * record per frame. Each frame's integer moments update the running means first and then, in
 * adaptive mode, the second moments taken about those means. The gain and cross terms are derived
 * from that state, and stay neutral until the estimate has converged and looks plausible.
 */
#include "spectrum/correction.h"

#include <algorithm>
#include <cmath>

#include "spectrum/correction_kernels.h"

namespace lmx {
namespace {

constexpr double kVarianceFloor = 1e-12;
constexpr double kConverged = 0.95;
constexpr double kFullScale = 128.0;

// 1 - exp(-hop / (tau fs)), accurate for small ratios.
double smoothing(uint32_t hop, double tau_s, double rate_hz) {
    return -std::expm1(-static_cast<double>(hop) / (tau_s * rate_hz));
}

// Undoes Q = r (cos phi Q0 + sin phi I0) with sin phi = s.
GainCross undo(double r, double s) {
    const double c = std::sqrt(1.0 - s * s);
    return {static_cast<float>(1.0 / (c * r)), static_cast<float>(-s / c)};
}

void track(CorrectionStats& st, const correction_kernels::IqMoments& m, uint32_t count,
           const CorrectionCoefficients& k) {
    const double n = count;
    st.updates += 1;
    // The first update has a = 1 and takes the frame's mean outright. With dc_alpha = 0.01 the
    // result is a plain average for 100 updates, then exponential smoothing.
    const double a = std::max(1.0 / static_cast<double>(st.updates), k.dc_alpha);
    st.mean_q += a * (static_cast<double>(m.q) / (n * kFullScale) - st.mean_q);
    st.mean_i += a * (static_cast<double>(m.i) / (n * kFullScale) - st.mean_i);
    if (k.iq_mode != LMX_IQ_ADAPTIVE) return;
    const double scale = 1.0 / (n * kFullScale * kFullScale);
    // The moments are in raw counts, so the means go back to counts before they are combined.
    const double mi = kFullScale * st.mean_i;
    const double mq = kFullScale * st.mean_q;
    const double b = k.iq_beta;
    const auto si = static_cast<double>(m.i), sq = static_cast<double>(m.q);
    // Expands the sum of (I - mi)^2 without a second pass over the samples: for I = 1, 3 and mi =
    // 2 it is 10 - 16 + 8 = 2.
    st.var_i += b * ((static_cast<double>(m.ii) - 2.0 * mi * si + n * mi * mi) * scale - st.var_i);
    st.var_q += b * ((static_cast<double>(m.qq) - 2.0 * mq * sq + n * mq * mq) * scale - st.var_q);
    st.cov_iq += b * ((static_cast<double>(m.iq) - mi * sq - mq * si + n * mi * mq) * scale - st.cov_iq);
    // Rises from zero in step with the second moments: with b = 0.1 it passes 0.95 at the 29th
    // update. Their common startup shortfall cancels in r and rho.
    st.weight += b * (1.0 - st.weight);
}

}  // namespace

CorrectionCoefficients correction_coefficients(const lmx_config& config, uint32_t hop) {
    CorrectionCoefficients k;
    k.dc_mode = config.dc_mode;
    k.iq_mode = config.iq_mode;
    const double fs = config.sample_rate_hz;
    // Adaptive I/Q needs the means even when DC is not tracked, because its variances are taken
    // about them.
    if (config.dc_mode == LMX_DC_TRACK || config.iq_mode == LMX_IQ_ADAPTIVE)
        k.dc_alpha = smoothing(hop, config.dc_tau_s, fs);
    if (config.iq_mode == LMX_IQ_ADAPTIVE) k.iq_beta = smoothing(hop, config.iq_tau_s, fs);
    if (config.iq_mode == LMX_IQ_FIXED) {
        k.iq_gain = config.iq_gain;
        k.iq_phase = config.iq_phase_rad;
    }
    return k;
}

void correction_reset(CorrectionStats& stats) { stats = CorrectionStats{}; }

void correction_settle(CorrectionStats& stats) {
    stats.mean_i = 0.0;
    stats.mean_q = 0.0;
    stats.updates = 0;
}

bool correction_needs_samples(const CorrectionCoefficients& k) {
    return k.dc_mode == LMX_DC_TRACK || k.iq_mode != LMX_IQ_OFF;
}

CorrectionRecord correction_for_frame(CorrectionStats& stats, const int8_t* bytes, uint32_t count,
                                      const CorrectionCoefficients& k) {
    stats.frames += 1;
    const bool tracking = k.dc_mode == LMX_DC_TRACK || k.iq_mode == LMX_IQ_ADAPTIVE;
    // An empty frame must skip this, as track divides by count.
    if (tracking && count > 0) track(stats, correction_kernels::iq8_moments(bytes, count), count, k);
    CorrectionRecord record = neutral_correction(k.dc_mode == LMX_DC_FRAME);
    if (k.dc_mode == LMX_DC_TRACK) {
        record.dc_i = static_cast<float>(stats.mean_i);
        record.dc_q = static_cast<float>(stats.mean_q);
    }
    const GainCross gc = correction_current(stats, k.iq_mode, k.iq_gain, k.iq_phase);
    record.gain = gc.gain;
    record.cross = gc.cross;
    return record;
}

GainCross correction_current(const CorrectionStats& stats, uint32_t iq_mode, double iq_gain, double iq_phase) {
    if (iq_mode == LMX_IQ_FIXED) return undo(iq_gain, std::sin(iq_phase));
    // The negated comparisons here and below also send a NaN to the neutral result.
    if (iq_mode != LMX_IQ_ADAPTIVE || !(stats.weight >= kConverged)) return {};
    const CorrectionEstimates e = correction_estimates(stats);
    if (!e.available || !(e.r >= 0.5 && e.r <= 2.0) || !(std::fabs(std::asin(e.rho)) <= 0.5)) return {};
    return undo(e.r, e.rho);
}

CorrectionEstimates correction_estimates(const CorrectionStats& stats) {
    if (!(stats.var_i > kVarianceFloor && stats.var_q > kVarianceFloor)) return {};
    // The clamp absorbs rounding that could push the ratio just past 1, where asin would return
    // NaN.
    return {true, std::sqrt(stats.var_q / stats.var_i),
            std::clamp(stats.cov_iq / std::sqrt(stats.var_i * stats.var_q), -1.0, 1.0)};
}

}  // namespace lmx
