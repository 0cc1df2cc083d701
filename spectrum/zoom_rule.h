// The configuration rule that a zoom imposes on its offset.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

// With zoom_log2 != 0, zoom_offset_hz must be finite and within
// +-sample_rate_hz/2. Returns 0, or -2 with the message set.
int32_t zoom_offset_check(const lmx_config& config);

}  // namespace lmx
