// Rules of an lmx_channel record against the stream's sample rate.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

inline constexpr uint32_t kChannelCount = LMX_MAX_CHANNELS;
inline constexpr uint32_t kChannelMinRateLog2 = 2;
inline constexpr uint32_t kChannelMaxRateLog2 = 12;

// The message of the first rule `channel` breaks for a stream at
// `sample_rate_hz`, or nullptr when it is valid. A record with on = 0 is valid
// whatever its other fields (and the rate) hold. Every message goes with -2.
const char* channel_check(const lmx_channel& channel, double sample_rate_hz);

// The record of a channel that is off: struct_size 32, everything else 0.
lmx_channel channel_off_record();

}  // namespace lmx
