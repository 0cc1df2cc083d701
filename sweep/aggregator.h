// The Aggregator: the display side of a chain. Consumer A hands it every
// power spectrum in stream order; it keeps the display row, the persistence
// image, the spectrogram and the traces (DisplayReducer), decides when to
// publish, and writes the trace, persistence, bin and spectrogram regions of
// the mapping with the sequence protocol.
//
// Host changes (traces, display parameters, clearing the persistence) arrive
// through a pending-change slot: the host copies the change under the slot's
// lock and raises a pending bit; the display thread takes the bits before
// its next frame. Everything else is touched by the display thread alone.
//
// This is the real-time Aggregator. The swept mode drives the same display
// through blocks and completed sweeps instead of frames (sweep plan and
// sweep chain) and attaches at the points marked in aggregator.cpp. The
// trigger evaluator (FrameCapture) sees every frame before it enters the
// display; a Triggered Single publishes the captured frame at once and holds
// the display on it until the trigger settings change.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/chain.h"
#include "engine/chain_geometry.h"
#include "engine/frame_sink.h"
#include "engine/iq_ring.h"
#include "lumetra_dsp.h"
#include "shm/shm_publisher.h"
#include "shm/slot_writer.h"
#include "spectrum/display_reducer.h"
#include "spectrum/persistence.h"
#include "spectrum/spectrogram.h"
#include "sweep/pending_changes.h"
#include "timedomain/frame_capture.h"
#include "timedomain/trigger_types.h"

namespace lmx {

// What a real-time display is built from.
struct DisplayGeometry {
    uint32_t total_bins = 0;         // fft_size
    uint32_t first_bin = 0;          // bin_lo
    uint32_t shown_bins = 0;         // bin_hi - bin_lo
    uint32_t n_points = 0;           // display points
    uint32_t detector = 0;           // the display row's detector
    PersistenceLevels levels;
    double persist_decay_s = 0.0;
    double frame_period_s = 0.0;     // hop / rate
    uint32_t frames_per_row = 1;
    uint32_t frames_per_period = 1;  // frames of one display period
    uint32_t input_per_frame = 0;    // input samples per frame
    double start_hz = 0.0;           // left edge of the first shown bin
    double point_width_hz = 0.0;     // width of one display point
    double first_bin_hz = 0.0;       // centre of the first shown bin
    double bin_width_hz = 0.0;       // rate / fft_size
    int64_t publish_ticks = 1;       // performance-counter ticks per publication period
};

// The geometry of a real-time configuration whose frames come `chain.hop`
// samples apart at chain.sample_rate_hz around chain.center_hz.
DisplayGeometry realtime_display_geometry(const lmx_config& config, const ChainGeometry& chain,
                                          int64_t ticks_per_second);

class alignas(64) Aggregator final : public FrameSink {
public:
    // Throws std::bad_alloc. `now` starts the publication clock.
    Aggregator(ShmPublisher& publisher, const IqRing& ring, const DisplayGeometry& geometry, const lmx_traces& traces,
               uint64_t tag, int64_t now);

    // ---- the display thread ----
    void frame(const FrameRecord& record) override;
    // Takes each fold instead of its frames' bins while the reducer can
    // (takes_fold), no frame trigger looks at the frames and no host change
    // comes in between; the display ends up exactly as with frame() for each.
    void frames(const FrameRecord* records, uint32_t n, const FrameFold* folds) override;
    void keep_latest_spectrum(const float* spectrum) override;
    bool publish_due(int64_t now, uint64_t backlog) override;
    void publish(int64_t now) override;

    bool has_unpublished() const override { return frames_since_publication_ != 0; }
    int64_t last_publish_ticks() const override { return last_publish_; }
    int64_t publish_period_ticks() const override { return geometry_.publish_ticks; }
    bool period_waiting() const override { return period_waiting_; }

    // With the threads stopped: takes the publication times of the sink this
    // one replaces (the deadline clamped to one to three periods after its
    // last publication), a gap for lost frames, with `how.keep_gap` the gap it
    // had pending, and with `how.keep_traces` the traces of an Aggregator of
    // the same display geometry.
    void continue_from(const FrameSink& previous, const SinkContinuation& how) override;
    void continue_clock(int64_t last_publish, int64_t next_deadline, bool gap) override;

    // Before streaming: the persistence hits are written through `writer`
    // (null: on the display thread).
    void set_hits_writer(HitsWriter* writer) { persistence_.set_hits_writer(writer); }
    // Before streaming: where the FFT workers read the reducer's fold mode
    // (null: nobody folds); kept up to date from here on.
    void set_fold_mode_word(std::atomic<uint32_t>* word) {
        fold_mode_word_ = word;
        announce_fold_mode();
    }

    // ---- host threads: the pending-change slot ----
    void post_traces(const lmx_traces& traces) { pending_.post_traces(traces); }
    void post_display(const DisplayChange& change) { pending_.post_display(change); }
    void post_clear_persistence() { pending_.post_clear_persistence(); }
    void post_trigger(const TriggerView& view) { pending_.post_trigger(view); }
    // With the threads stopped, at the wiring of this display's chain: the
    // engine's trigger view as it stands, and the status block to match.
    void adopt_trigger(const TriggerView& view);

    // ---- readers for tests and diagnostics (display thread or stopped) ----
    const DisplayReducer& reducer() const { return reducer_; }
    const Persistence& persistence() const { return persistence_; }
    const Spectrogram& spectrogram() const { return spectrogram_; }
    const DisplayGeometry& geometry() const { return geometry_; }
    int64_t next_deadline() const { return next_deadline_; }
    uint32_t publication_flags() const { return publication_flags_; }
    uint64_t tag() const { return tag_; }
    // The trigger in force for the frame triggers, as last taken from the slot.
    const TriggerView& trigger_view() const { return trigger_view_; }
    const FrameCapture& capture() const { return capture_; }
    bool holding_capture() const { return holding_; }

private:
    void apply_pending();
    // The frame after its pending changes; with `reduce` false its bins are
    // left out of the reducer (a fold stands for them).
    void show(const FrameRecord& record, bool reduce);
    void show_folded(const FrameRecord* records, uint32_t n, const FrameFold& fold);
    void announce_fold_mode();
    void display_apply(const DisplayChange& change);
    void count_into_header(const FrameRecord& record);
    void publish_row(int64_t now);
    void publish_realtime(int64_t now);
    // With `with_frame`, the traces as if that frame had just been added.
    void publish_traces(int64_t now, const float* with_frame = nullptr);
    void publish_persistence(int64_t now);
    void publish_bins(int64_t now);
    SlotHeaderFields slot_fields(int64_t now) const;
    bool same_display_as(const Aggregator& other) const;
    void hold_captured(const CapturedFrame& captured);
    void release_capture();
    uint32_t peak_column(const CapturedFrame& captured) const;

    ShmPublisher& publisher_;
    const IqRing& ring_;
    const DisplayGeometry geometry_;
    const lmx_traces built_traces_;  // the record this display was built with
    DisplayReducer reducer_;
    FrameRow frame_row_;
    Persistence persistence_;
    Spectrogram spectrogram_;
    std::vector<float> latest_;      // the shown bins of the latest spectrum

    uint64_t tag_;
    uint64_t frames_since_publication_ = 0;
    int64_t last_publish_;
    int64_t next_deadline_;
    bool period_waiting_ = false;
    uint32_t publication_flags_ = 0;
    uint32_t peak_ = 0;              // largest sample magnitude since the last publication

    // The pending-change slot, shared with host threads.
    PendingChanges pending_;
    TriggerView trigger_view_{};
    FrameCapture capture_;
    bool holding_ = false;           // the display holds a captured frame
    std::atomic<uint32_t>* fold_mode_word_ = nullptr;
};

// The display side of a real-time chain: an Aggregator on the engine's
// mapping and ring, with the host's traces (or the defaults for the
// configuration's detector) and the chain's tag.
std::unique_ptr<FrameSink> make_aggregator(const SinkContext& context);

}  // namespace lmx
