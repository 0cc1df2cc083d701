// A display side without a display: it takes every frame and keeps the
// publication clock, so that pacing, drain and the frame counters behave as
// they do with the Aggregator, but it writes nothing into the mapping. For
// exercising the engine's timing on its own.
#pragma once

#include <cstdint>

#include "engine/frame_sink.h"

namespace lmx {

class ClockOnlySink : public FrameSink {
public:
    // `publish_ticks`: performance-counter ticks per publication period.
    ClockOnlySink(int64_t publish_ticks, int64_t now);

    void frame(const FrameRecord& record) override;
    void keep_latest_spectrum(const float* spectrum) override {}

    // With no display periods to complete, a publication is due two periods
    // after the last one once a frame has arrived.
    bool publish_due(int64_t now, uint64_t backlog) override;
    void publish(int64_t now) override;

    bool has_unpublished() const override { return frames_since_publication_ != 0; }
    int64_t last_publish_ticks() const override { return last_publish_; }
    int64_t publish_period_ticks() const override { return period_; }
    bool period_waiting() const override { return false; }

    void continue_from(const FrameSink& previous, const SinkContinuation& how) override;
    void continue_clock(int64_t last_publish, int64_t next_deadline, bool gap) override;

private:
    int64_t period_;
    int64_t last_publish_;
    uint64_t frames_since_publication_ = 0;
};

}  // namespace lmx
