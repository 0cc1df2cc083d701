// The hand-over of real-time input to the recorder: one contiguous stretch
// of the stream with its stamp, the tag in force, the sticky flags and the
// gap list. Called by the dispatcher for each batch and by the stop flush.
#pragma once

#include <cstdint>

#include "engine/gap_list.h"
#include "engine/stream_state.h"

namespace lmx {

void hand_to_history(StreamState& stream, const int8_t* bytes, uint64_t position, uint64_t n, const GapList& gaps);

}  // namespace lmx
