/*
 * Counts frames since the last publication and remembers when that was, which is all the state its
 * pacing answers need.
 */
#include "engine/clock_only_sink.h"

namespace lmx {

ClockOnlySink::ClockOnlySink(int64_t publish_ticks, int64_t now) : period_(publish_ticks), last_publish_(now) {}

void ClockOnlySink::frame(const FrameRecord&) { ++frames_since_publication_; }

bool ClockOnlySink::publish_due(int64_t now, uint64_t) {
    return frames_since_publication_ != 0 && now - last_publish_ >= 2 * period_;
}

void ClockOnlySink::publish(int64_t now) {
    frames_since_publication_ = 0;
    last_publish_ = now;
}

void ClockOnlySink::continue_from(const FrameSink& previous, const SinkContinuation&) {
    // Only the time carries over; frames the previous sink had not published are not added to this
    // sink's count.
    last_publish_ = previous.last_publish_ticks();
}

void ClockOnlySink::continue_clock(int64_t last_publish, int64_t, bool) { last_publish_ = last_publish; }

}  // namespace lmx
