/*
 * Accepts every offset while the zoom is off; with a zoom, NaN, infinity and offsets beyond half
 * the sample rate are rejected through set_last_error, the limit itself passing.
 */
#include "spectrum/zoom_rule.h"

#include <cmath>

#include "api/call_frame.h"

namespace lmx {

int32_t zoom_offset_check(const lmx_config& config) {
    if (config.zoom_log2 == 0) return LMX_OK;
    const double offset = config.zoom_offset_hz;
    if (std::isfinite(offset) && std::fabs(offset) <= config.sample_rate_hz * 0.5) return LMX_OK;
    return set_last_error(LMX_ERR_INVALID, "configure: zoom_offset_hz must be within +-sample_rate_hz/2 with a zoom");
}

}  // namespace lmx
