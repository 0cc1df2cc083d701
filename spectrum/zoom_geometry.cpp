/*
 * Turns an offset in Hz into an NCO step and back, so that the zoomed centre follows the rounded
 * step and not the offset asked for.
 */
#include "spectrum/zoom_geometry.h"

#include <cmath>

namespace lmx {

namespace {
constexpr double kTwoTo64 = 18446744073709551616.0;
}  // namespace

int64_t zoom_nco_step(double sample_rate_hz, double offset_hz) {
    double turns = offset_hz / sample_rate_hz;
    // Half a turn forward would be 2^63 and overflow int64_t; -0.5 gives -2^63, the same rotation
    // per sample.
    if (turns >= 0.5) turns -= 1.0;
    // turns lies in [-0.5, 0.5), so the product fits a signed 64-bit count.
    return std::llround(turns * kTwoTo64);
}

double zoom_realised_offset_hz(int64_t nco_step, double sample_rate_hz) {
    return static_cast<double>(nco_step) / kTwoTo64 * sample_rate_hz;
}

ZoomGeometry zoom_geometry(const lmx_config& config) {
    if (config.zoom_log2 == 0) return {config.center_hz, config.sample_rate_hz};
    const int64_t step = zoom_nco_step(config.sample_rate_hz, config.zoom_offset_hz);
    return {config.center_hz + zoom_realised_offset_hz(step, config.sample_rate_hz),
            std::ldexp(config.sample_rate_hz, -static_cast<int>(config.zoom_log2))};
}

}  // namespace lmx
