/*
 * Builds what one gate setting needs from a checked record and the configuration, including which
 * gate bins the display shows. GateContext sizes the averaging geometry first, takes its buffers
 * and resolution bandwidth from that, and lastly maps the configuration's bin range onto the
 * gate's FFT.
 */
#include "timedomain/gate_context.h"

#include <algorithm>
#include <cmath>

#include "spectrum/correction.h"
#include "timedomain/window_rbw.h"

namespace lmx {
namespace {

// The DC part asks every FFT to subtract its own mean when a DC mode is on;
// the gain and cross come from fresh statistics, so only a fixed I/Q
// correction changes them.
CorrectionRecord gate_correction(const lmx_config& config) {
    CorrectionRecord record = neutral_correction(config.dc_mode != LMX_DC_OFF);
    const CorrectionStats fresh{};
    const GainCross k = correction_current(fresh, config.iq_mode, config.iq_gain, config.iq_phase_rad);
    record.gain = k.gain;
    record.cross = k.cross;
    return record;
}

}  // namespace

GateShownRange gate_shown_range(const lmx_config& config, uint32_t n) {
    if (config.bin_lo == 0 && config.bin_hi == config.fft_size) return GateShownRange{0, n};
    const double m = config.sample_rate_hz / config.fft_size;
    const double w = config.sample_rate_hz / n;
    const double lo = (static_cast<double>(config.bin_lo) - static_cast<double>(config.fft_size / 2) - 0.5) * m;
    const double hi = static_cast<double>(config.bin_hi - config.bin_lo) * m + lo;
    const double half = static_cast<double>(n / 2);
    auto clamp_bin = [&](double v, double top) { return std::clamp(v, 0.0, top); };
    // Keeps the gate bins whose centres lie in [lo, hi). With fft_size 1024, n 256 and bins 512 to
    // 516, lo is -0.5 m and w is 4 m, so x = ceil(127.875) = 128 and y = ceil(128.875) = 129.
    auto x = static_cast<uint32_t>(clamp_bin(std::ceil(lo / w + half), n));
    auto y = static_cast<uint32_t>(clamp_bin(std::ceil(hi / w + half), n));
    // A range narrower than a gate bin may hold no bin centre; the bin nearest its middle is then
    // taken, so that shown is at least 1.
    if (x >= y) {
        x = static_cast<uint32_t>(clamp_bin(std::floor(((lo + hi) / 2) / w + half + 0.5), n - 1));
        y = x + 1;
    }
    return GateShownRange{x, y - x};
}

// Members are initialised in declaration order, so geometry must stay declared ahead of stretch,
// out_db and rbw_hz, which read it.
GateContext::GateContext(const lmx_gate& r, const lmx_config& config, int64_t ticks_per_second)
    : record(r),
      rate(config.sample_rate_hz),
      centre_hz(config.center_hz),
      points(config.display_points),
      geometry(r, config.sample_rate_hz, gate_correction(config)),
      stretch(2 * geometry.length),
      out_db(geometry.fft_n),
      rbw_hz(window_rbw_bins(static_cast<int32_t>(r.window), r.kaiser_beta, geometry.fft_n) * rate / geometry.fft_n),
      min_interval(ticks_per_second / std::max<int64_t>(1, config.publish_hz)) {
    const GateShownRange range = gate_shown_range(config, geometry.fft_n);
    first_bin = range.first;
    shown = range.shown;
}

}  // namespace lmx
