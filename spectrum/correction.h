// DC and I/Q correction: the coefficients a configuration gives, the
// estimator that tracks DC, I/Q gain ratio and phase from the stream, and
// the per-frame correction record it forms for PowerStage::run_iq8 (and the
// zoom's mixer).
//
// The estimator is updated by one thread (the dispatcher), frame by frame in
// stream order, from the new samples of each frame (one hop). Readers take a
// copy. Nothing here allocates or throws.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"
#include "spectrum/correction_record.h"

namespace lmx {

// Made once per configuration (hop = the frame step in input samples).
struct CorrectionCoefficients {
    uint32_t dc_mode = LMX_DC_OFF;
    uint32_t iq_mode = LMX_IQ_OFF;
    double dc_alpha = 0.0;  // 1 - exp(-hop / (dc_tau_s fs)) while the means are tracked, else 0
    double iq_beta = 0.0;   // 1 - exp(-hop / (iq_tau_s fs)) with LMX_IQ_ADAPTIVE, else 0
    double iq_gain = 1.0;   // iq_gain with LMX_IQ_FIXED, else 1
    double iq_phase = 0.0;  // iq_phase_rad with LMX_IQ_FIXED, else 0
};

// The estimator state. Means in full-scale units (counts / 128), second
// moments in full-scale units squared.
struct CorrectionStats {
    double mean_i = 0.0;
    double mean_q = 0.0;
    uint64_t updates = 0;  // updates of the means since the last reset
    double var_i = 0.0;
    double var_q = 0.0;
    double cov_iq = 0.0;
    double weight = 0.0;   // convergence of the second moments, 0 -> 1
    uint64_t frames = 0;   // frames that got a correction record
};

// Gain ratio r = sqrt(var_q / var_i) and correlation rho (clamped to
// [-1, 1]); available only while both variances exceed 1e-12.
struct CorrectionEstimates {
    bool available = false;
    double r = 1.0;
    double rho = 0.0;
};

// The pair applied to Q: Q0 = gain * Q + cross * I.
struct GainCross {
    float gain = 1.0f;
    float cross = 0.0f;
    bool neutral() const { return gain == 1.0f && cross == 0.0f; }
};

CorrectionCoefficients correction_coefficients(const lmx_config& config, uint32_t hop);

// Every field to zero (engine start).
void correction_reset(CorrectionStats& stats);
// The means and their update count to zero; the second moments and weight
// stay (a settle after retuning).
void correction_settle(CorrectionStats& stats);

// True with LMX_DC_TRACK or any I/Q mode: the records need the samples.
bool correction_needs_samples(const CorrectionCoefficients& k);

// Updates the state from `count` interleaved int8 I/Q pairs (the frame's
// new samples) and returns the frame's record.
CorrectionRecord correction_for_frame(CorrectionStats& stats, const int8_t* bytes, uint32_t count,
                                      const CorrectionCoefficients& k);

// The gain and cross that the present state gives for an I/Q mode, without
// updating it: fixed from (iq_gain, iq_phase); adaptive from the estimates
// once converged (weight >= 0.95) and plausible (0.5 <= r <= 2,
// |asin rho| <= 0.5); neutral otherwise.
GainCross correction_current(const CorrectionStats& stats, uint32_t iq_mode, double iq_gain, double iq_phase);

CorrectionEstimates correction_estimates(const CorrectionStats& stats);

}  // namespace lmx
