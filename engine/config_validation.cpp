/*
 * Tests a configuration one rule at a time and stops at the first failure, so the order of the
 * tests decides which message a caller sees. The rule functions return a literal message or null
 * and leave the error state alone; validate_config_fields turns a message into an error code and
 * text. validate_config adds the zoom offset check once the fields have passed.
 */
#include "engine/config_validation.h"

#include <cmath>

#include "api/call_frame.h"
#include "spectrum/window.h"
#include "spectrum/zoom_rule.h"

namespace lmx {
namespace {

constexpr int32_t kWindowBadKaiserBeta = -3;  // window_fill's code for an invalid beta

// Inclusive range test that NaN fails.
bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }

// Lets window_fill judge the id and beta by filling a two-point scratch window that is then
// dropped. Any failure other than the beta code is reported as a bad window id.
const char* window_rule(const lmx_config& c) {
    float scratch[2];
    const int32_t code = window_fill(c.window, c.kaiser_beta, scratch, 2);
    if (code == LMX_OK) return nullptr;
    if (code == kWindowBadKaiserBeta) return "configure: kaiser_beta must be finite with |beta| <= 700";
    return "configure: window must be a LMX_WIN_* id";
}

// The rules whose range depends on dc_mode and iq_mode, in their order.
const char* correction_rules(const lmx_config& c) {
    // The DC time constant also matters for adaptive IQ, so either mode brings the test in. In
    // other modes its value is ignored, even NaN.
    if ((c.dc_mode == LMX_DC_TRACK || c.iq_mode == LMX_IQ_ADAPTIVE) && !within(c.dc_tau_s, 0.001, 60.0))
        return "configure: dc_tau_s must be in 0.001..60 s for LMX_DC_TRACK or LMX_IQ_ADAPTIVE";
    if (c.iq_mode > LMX_IQ_ADAPTIVE) return "configure: iq_mode must be a LMX_IQ_* id";
    if (c.iq_mode == LMX_IQ_ADAPTIVE && !within(c.iq_tau_s, 0.01, 60.0))
        return "configure: iq_tau_s must be in 0.01..60 s for LMX_IQ_ADAPTIVE";
    // Gain and phase are tested only for fixed IQ; in the other modes they may hold anything.
    if (c.iq_mode == LMX_IQ_FIXED) {
        if (!within(c.iq_gain, 0.5, 2.0)) return "configure: iq_gain must be in 0.5..2 for LMX_IQ_FIXED";
        if (!within(c.iq_phase_rad, -0.5, 0.5))
            return "configure: iq_phase_rad must be in -0.5..0.5 rad for LMX_IQ_FIXED";
    }
    return nullptr;
}

const char* zoom_rules(const lmx_config& c) {
    if (c.zoom_log2 > 12) return "configure: zoom_log2 must be in 0..12";
    if (!std::isfinite(c.zoom_offset_hz)) return "configure: zoom_offset_hz must be finite";
    // An offset without a zoom is refused rather than silently ignored. The finite test above has
    // already dealt with NaN.
    if (c.zoom_log2 == 0 && c.zoom_offset_hz != 0.0)
        return "configure: zoom_offset_hz needs a zoom (zoom_log2 1..12); 0 without one";
    return nullptr;
}

}  // namespace

const char* first_broken_config_rule(const lmx_config& c) {
    // Has to come first: with another size the remaining fields may lie at different offsets, and
    // their values would mean nothing.
    if (c.struct_size != static_cast<int32_t>(sizeof(lmx_config))) return kConfigStructSizeMessage;
    if (c.fft_size < 16 || c.fft_size > 65536) return "configure: fft_size must be in 16..65536";
    // Written as a negated range so that NaN, which fails every comparison, is rejected; infinity
    // fails the upper bound.
    if (!(c.sample_rate_hz > 0.0 && c.sample_rate_hz <= 1e9))
        return "configure: sample_rate_hz must be finite, > 0 and <= 1e9";
    if (!std::isfinite(c.center_hz)) return "configure: center_hz must be finite";
    if (c.overlap_percent > 90) return "configure: overlap_percent must be in 0..90";
    if (const char* broken = window_rule(c)) return broken;
    if (c.display_points < 1 || c.display_points > 4096) return "configure: display_points must be in 1..4096";
    if (c.detector > LMX_DET_AVERAGE) return "configure: detector must be a LMX_DET_* id";
    if (!std::isfinite(c.persist_top_dbfs)) return "configure: persist_top_dbfs must be finite";
    if (!(std::isfinite(c.persist_range_db) && c.persist_range_db > 0.0f))
        return "configure: persist_range_db must be finite and > 0";
    if (!(std::isfinite(c.persist_decay_s) && c.persist_decay_s >= 0.0f))
        return "configure: persist_decay_s must be finite and >= 0 (0 = infinite)";
    if (!(c.spectro_row_s > 0.0 && c.spectro_row_s <= 3600.0))
        return "configure: spectro_row_s must be finite, > 0 and <= 3600";
    if (c.dc_mode > LMX_DC_TRACK) return "configure: dc_mode must be a LMX_DC_* id";
    if (c.publish_hz < 1 || c.publish_hz > 120) return "configure: publish_hz must be in 1..120";
    if (c.fft_threads < 1 || c.fft_threads > 4) return "configure: fft_threads must be in 1..4";
    // fft_size has been checked by now, so it can serve as the limit. For 1024, the pair 0 and
    // 1024 passes, while equal bounds fail.
    if (!(c.bin_lo < c.bin_hi && c.bin_hi <= c.fft_size)) return "configure: bin_hi must be in bin_lo+1..fft_size";
    if (const char* broken = correction_rules(c)) return broken;
    return zoom_rules(c);
}

int32_t validate_config_fields(const lmx_config& config) {
    const char* broken = first_broken_config_rule(config);
    return broken == nullptr ? LMX_OK : set_last_error(LMX_ERR_INVALID, broken);
}

int32_t validate_config(const lmx_config& config) {
    const int32_t code = validate_config_fields(config);
    // The offset check runs only on valid fields, so it can count on a positive finite rate and a
    // zoom_log2 of at most 12.
    return code != LMX_OK ? code : zoom_offset_check(config);
}

}  // namespace lmx
