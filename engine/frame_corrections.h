// The dispatcher's correction step: every frame of a batch gets its DC and
// I/Q correction record, and the readers' copy of the estimator follows.
#pragma once

#include <cstdint>

#include "engine/chain.h"
#include "engine/stream_state.h"

namespace lmx {

// Frames 0..count-1 of `slot`: when the chain's correction needs samples,
// the estimator is updated from each frame's first hop in frame order and
// the frame gets its own record; otherwise every frame gets the chain's
// fixed record and is counted. Resets the frames' flags and clip readings.
// Dispatcher thread only; no allocation.
void form_corrections(const Chain& chain, StreamState& stream, BatchSlot& slot, uint32_t count);

}  // namespace lmx
