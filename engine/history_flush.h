// At stop: the input the dispatcher had not yet taken goes into the history
// (as far as a recording being written from it leaves room), in pieces of at
// most 512 KiB with the gap marks inside them.
#pragma once

#include <cstdint>

#include "engine/gap_list.h"
#include "engine/stream_state.h"

namespace lmx {

class Recorder;

// Runs on the stopping thread after the dispatcher has been joined.
void flush_to_history(StreamState& stream, const GapList& saved_gaps, Recorder& recorder);

}  // namespace lmx
