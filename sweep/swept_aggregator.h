// The swept half of the display: what the sweep thread drives instead of the
// real-time Aggregator. It owns the progressive SweepChain and is its
// SweepSink: per-point traces (SweepTraces) take every point as it becomes
// final, and each completed sweep becomes a display row (by the plan's
// detector) for the persistence image and the spectrogram. It keeps the
// sweep bookkeeping (steps done and missing, stray blocks, flags, times) and
// publishes sweep, trace, persistence and bin slots with the sequence
// protocol, at most publish_hz times a second, a completed sweep at once
// when a period has passed since the last publication.
//
// Host changes (traces, display parameters, clearing the persistence) come
// through the same pending-change slot as the real-time display; everything
// else is touched by the sweep thread alone (or with it stopped).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/clip_meter.h"
#include "engine/iq_ring.h"
#include "lumetra_dsp.h"
#include "shm/shm_publisher.h"
#include "shm/slot_writer.h"
#include "spectrum/persistence.h"
#include "spectrum/point_map.h"
#include "spectrum/spectrogram.h"
#include "sweep/aggregator.h"
#include "sweep/sweep_chain.h"
#include "sweep/sweep_plan.h"
#include "sweep/sweep_traces.h"
#include "timedomain/frame_capture.h"

namespace lmx {

// The running part of a sweep that moves to a new display of the same plan:
// the chain's progress, the traces and the bookkeeping.
struct SweepBook {
    bool in_sweep = false;
    uint32_t first_step = 0, last_step = 0, expected_step = 0;
    uint32_t steps_done = 0;
    uint64_t steps_missing = 0;
    uint64_t stray_in = 0, stray_out = 0;    // blocks naming no step, in and out of sweeps
    uint64_t stray_since_step = 0;
    uint64_t consecutive_stray = 0;
    bool warned = false;
    uint32_t sweep_flags = 0;                 // the sweep in progress (with its stray blocks)
    uint32_t out_flags = 0;                   // blocks outside sweeps, for the next sweep
    uint32_t completed_flags = 0;             // the last completed sweep
    uint64_t completed_missing = 0;           // and its missing steps
    uint64_t step_time = 0, sweep_start = 0, sweep_end = 0;
    double sweep_duration_s = 0.0;
    double progress_hz = 0.0;
    uint32_t sweeps_completed = 0;
    uint32_t sweep_peak = 0;                  // largest sample magnitude of the sweep in progress
    uint32_t completed_peaks[2] = {0, 0};     // of the last two completed sweeps
    uint32_t points_final = 0;                // points the sweep in progress made final
};

class alignas(64) SweptAggregator final : public SweepSink {
public:
    // `plan` is valid. Throws std::bad_alloc. `now` starts the publication clock.
    SweptAggregator(ShmPublisher& publisher, const IqRing& ring, const lmx_sweep& plan, const lmx_traces& traces,
                    uint64_t tag, int64_t ticks_per_second, int64_t now);

    // ---- the sweep thread ----
    // One block of block_bytes with its flags and estimated time.
    void block(const uint8_t* bytes, uint32_t flags, uint64_t time);
    bool has_unpublished() const { return blocks_since_publication_ != 0; }
    bool publication_pending() const { return publication_pending_; }
    int64_t last_publish_ticks() const { return last_publish_; }
    int64_t publish_period_ticks() const { return publish_ticks_; }
    int64_t next_deadline_ticks() const { return next_deadline_; }
    // A gap waits for the next sweep or publication.
    bool gap_pending() const;
    void publish(int64_t now);

    // With the threads stopped: the publication clock of the display this
    // one replaces (deadline clamped to one to three periods after its last
    // publication), a gap it had pending or for lost blocks, and with
    // `take_sweep` (same plan, other display points) its running sweep.
    void continue_from(SweptAggregator& previous, bool gap, bool take_sweep);
    // Only the publication clock of a real-time display.
    void continue_clock(int64_t last_publish);

    // ---- host threads: the pending-change slot ----
    void post_traces(const lmx_traces& traces) { pending_.post_traces(traces); }
    void post_display(const DisplayChange& change) { pending_.post_display(change); }
    void post_clear_persistence() { pending_.post_clear_persistence(); }
    void post_trigger(const TriggerView& view) { pending_.post_trigger(view); }
    // With the threads stopped, at the wiring of this display's chain.
    void adopt_trigger(const TriggerView& view);

    // ---- SweepSink (the chain, on the sweep thread) ----
    void begin_sweep(uint32_t first_step) override;
    void step(uint32_t step) override;
    void point(uint32_t j, const PointValues& values) override;
    void points(const PointRun& run) override;
    void end_sweep(uint32_t missing_steps) override;

    // ---- readers for tests (sweep thread or stopped) ----
    const SweepBook& book() const { return book_; }
    const SweepTraces& traces() const { return *traces_; }
    const SweepChain& chain() const { return *chain_; }
    const std::vector<uint8_t>& untrusted_marks() const { return untrusted_; }
    uint64_t tag() const { return tag_; }
    uint32_t display_points() const { return n_display_; }

private:
    void apply_pending();
    void display_apply(const DisplayChange& change);
    void count_clips(const BlockResult& result, uint64_t clipped, uint32_t peak);
    void clear_unfinished(uint32_t missing_steps);
    void sweep_display();
    const std::vector<double>& row_power() const;
    void sweep_row(std::vector<float>& row);
    void publish_sweep_slot(int64_t now, uint32_t flags);
    void render_trace(uint32_t t, float* out);
    void publish_traces(int64_t now, uint32_t flags);
    void publish_persistence(int64_t now, uint32_t flags);
    void publish_bins(int64_t now);
    SlotHeaderFields fields(int64_t now, uint32_t flags) const;
    // The fields of a slot over the display points (trace, persistence).
    SlotHeaderFields display_fields(int64_t now, uint32_t flags) const;
    void reduce_trace(uint32_t t, float* out) const;
    void write_descriptors(uint8_t* at) const;
    uint32_t sweep_buffer_index(const uint8_t* slot) const;
    void mark_untrusted(const lmx_sweep& plan);
    void pair_bin_columns();
    void refresh_kinds();
    void follow_maxima();
    void stop_following();

    ShmPublisher& publisher_;
    const IqRing& ring_;
    const SweepPlan plan_;
    const int64_t ticks_per_second_;
    const int64_t publish_ticks_;
    const uint32_t n_points_;
    const uint32_t n_display_;
    const uint32_t row_kind_;
    const double block_duration_s_;
    const uint32_t samples_per_block_;
    const std::vector<double> step_rf_hz_;
    const std::vector<uint8_t> step_untrusted_;
    uint64_t tag_;

    std::unique_ptr<SweepChain> chain_;
    std::unique_ptr<SweepTraces> traces_;
    SweepBook book_;
    uint32_t kinds_ = 0;

    PointMap display_map_;                 // n_points onto the display points
    PointMap column_map_;                  // n_points onto min(n_points, 65536) bin-slot columns
    Persistence persistence_;
    Spectrogram spectrogram_;
    bool persistence_dirty_ = false;
    // -1 = no value; row_power_ unused for a maximum row; the maxima have one
    // more element, always -1, for the bin columns' left-out points.
    std::vector<double> row_power_, max_power_, last_max_;
    std::vector<uint8_t> untrusted_;
    std::vector<int32_t> bin_first_, bin_second_;  // per bin-slot column, its trusted points
    std::vector<float> row_;
    std::vector<double> column_power_;  // scratch: a row's or the bin slot's column maxima
    // A maximum row over display columns that tile the points: its column
    // maxima taken as the sweep's points arrive (not for a sweep taken over
    // from another display, whose earlier points this one did not see).
    bool fold_row_ = false;
    std::vector<double> row_maxima_;
    // Display columns that tile the points (each point in one column): a
    // maximum trace's column maxima come with its sweep-slot rendering,
    // trace_maxima_[t * n_display + c], for the traces in maxima_ready_.
    bool display_tiles_ = false;
    std::vector<double> trace_maxima_;
    uint32_t maxima_ready_ = 0;
    // Write traces of the maximum that follow the maxima (SweepTraces::
    // following) between publications, in sweeps that make every point
    // final: their values are last_max_ and, at the runs of final points of
    // this sweep in final_runs_ (in order), max_power_. Written back before
    // anything reads or changes the traces, and before a sweep leaves points
    // unfinished. Only after a sweep without a publication, so that sweeps
    // slower than the publications keep writing their traces as they go.
    std::vector<std::pair<uint32_t, uint32_t>> final_runs_;  // first, count
    bool published_in_sweep_ = false;

    uint32_t block_flags_ = 0;
    ClipReading clip_;  // of the block in hand
    uint64_t block_time_ = 0;
    uint64_t blocks_since_publication_ = 0;
    int64_t last_publish_;
    int64_t next_deadline_;
    bool publication_pending_ = false;
    bool bins_pending_ = false;
    bool reported_too_many_points_ = false;
    // Per sweep slot buffer, the traces whose points this display last wrote
    // there as -inf (off): an off trace is written again only after it was on.
    std::array<uint8_t, LMX_SHM_SWEEP_COUNT> off_filled_{};

    PendingChanges pending_;
    FrameCapture capture_;           // the mask's test once per sweep
};

}  // namespace lmx
