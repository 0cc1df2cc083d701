// What consumer A drives: the display side of a real-time chain. The
// Aggregator (sweep/aggregator.h) implements it; ClockOnlySink
// (clock_only_sink.h) only keeps the publication clock.
//
// Consumer A calls, in stream order and on its one thread:
//   frames(records, n, folds) with the frames of a finished batch (which
//   the sink takes as frame(record) for each, unless it uses the folds), then
//   keep_latest_spectrum(...) with the batch's last spectrum, then
//   publish_due(now, backlog) and, when it says so, publish(now).
// While no batch is finished it asks has_unpublished(), last_publish_ticks(),
// publish_period_ticks() and period_waiting() to sleep until the deadline.
#pragma once

#include <cstdint>

namespace lmx {

class FrameFold;

struct FrameRecord {
    const float* spectrum = nullptr;  // linear power, fft_size bins, DC-centred
    uint32_t flags = 0;               // LMX_FLAG_* of the frame
    uint32_t clipped = 0;             // clipped samples among the frame's first hop
    uint32_t peak = 0;                // largest |I| or |Q| of those samples, 0..128
    uint64_t sample_index = 0;        // stream sample index of the frame's first sample
    // The frame's display row (FrameRow with the configuration's detector)
    // when its FFT worker already reduced it; null: the sink reduces it.
    const float* row = nullptr;
};

// How a new chain's sink continues the one it replaces (reconfiguration,
// settle).
struct SinkContinuation {
    bool frames_lost = false;  // frames were dispatched and never aggregated
    bool keep_traces = false;  // only display or threading settings changed
    bool keep_gap = false;     // a gap the old sink had pending goes on (a reconfiguration, not a settle)
};

class FrameSink {
public:
    virtual ~FrameSink() = default;

    virtual void frame(const FrameRecord& record) = 0;
    // The n frames of one batch in order. `folds`, when not null, holds the
    // worker's folds of them (FrameFold::kFrames frames each, from the
    // first), which a sink may take instead of those frames' bins.
    virtual void frames(const FrameRecord* records, uint32_t n, const FrameFold* folds) {
        (void)folds;
        for (uint32_t m = 0; m < n; ++m) frame(records[m]);
    }
    virtual void keep_latest_spectrum(const float* spectrum) = 0;

    // Pacing (real time): whether to publish now, given the frames still to
    // come from input already received.
    virtual bool publish_due(int64_t now, uint64_t backlog) = 0;
    virtual void publish(int64_t now) = 0;

    virtual bool has_unpublished() const = 0;
    virtual int64_t last_publish_ticks() const = 0;
    virtual int64_t publish_period_ticks() const = 0;
    // A display period has completed since the last publication.
    virtual bool period_waiting() const = 0;

    // Takes over the publication clock (and, when asked, the traces) of the
    // sink this one replaces. Called with the threads stopped.
    virtual void continue_from(const FrameSink& previous, const SinkContinuation& how) = 0;
    // The same from a swept display: its last publication and next deadline,
    // and whether a gap goes on.
    virtual void continue_clock(int64_t last_publish, int64_t next_deadline, bool gap) = 0;
};

}  // namespace lmx
