// The engine's own stages, living as long as the engine, that the real-time
// threads feed beside the FFT workers: the dispatcher hands raw batches to
// the triggers and to consumer B's pool, consumer B runs the zero-span chain
// into the zero-span ring and the video trigger.
#pragma once

#include "engine/zero_span_settings.h"
#include "shm/zero_span_ring_writer.h"
#include "timedomain/triggers.h"

namespace lmx {

struct SampleStages {
    ZeroSpanSettings& zero_span;
    ZsRingWriter& zs_writer;
    Triggers& triggers;
};

}  // namespace lmx
