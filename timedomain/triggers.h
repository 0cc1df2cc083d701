// The engine's triggers: the settings of the lmx_trigger_ex in force with
// their generations, the mask levels, the IF power trigger (on every raw
// batch, from the dispatcher), the video trigger (on the zero-span chain's
// RBW samples, from the zero-span thread, through VideoSink), the event log
// in the mapping, and the hand-off of an arming's first event to the frame
// capture (Triggered Single).
//
// Threads and locks: the setters run on host threads under the engine lock
// and take the settings lock. Each evaluator owns its EdgeState and takes the
// settings lock only to recompile, when the atomic settings generation moved.
// The hand-off lock guards the pending event; the log lock serialises emit.
// Lock order: engine, settings, hand-off; the log lock is held with no other.
// Nothing on the evaluation paths allocates. The constructor throws
// std::bad_alloc.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/gap_list.h"
#include "lumetra_dsp.h"
#include "shm/shm_publisher.h"
#include "timedomain/edge_state.h"
#include "timedomain/frame_triggers.h"
#include "timedomain/mask_tables.h"
#include "timedomain/trigger_settings.h"
#include "timedomain/trigger_types.h"
#include "timedomain/zero_span_sample_sink.h"

namespace lmx {

// What waits for the frame capture.
struct PendingHandOff {
    bool pending = false;
    uint64_t generation = 0;
    uint64_t position = 0;
};

class Triggers final : public EventOut {
public:
    Triggers(ShmPublisher& publisher, int64_t ticks_per_second);
    // Private triggers whose events go to `log` instead of a mapping.
    Triggers(EventOut& log, int64_t ticks_per_second);
    Triggers(const Triggers&) = delete;
    Triggers& operator=(const Triggers&) = delete;

    // ---- host threads, under the engine lock ----
    // Validates, checks against the stream's rate and the swept mode, then
    // arms a new generation (mode 0: compiles empty settings). A code, with
    // the message set on refusal.
    int32_t set(const lmx_trigger_ex& record, bool swept);
    int32_t set_mask(const float* levels, int32_t n);
    // Drops an armed trigger (nothing when the mode is already 0).
    void disarm();
    // The geometry of a newly wired chain; an armed trigger is recompiled for it.
    void set_stream(const StreamParams& stream);
    TriggerView view(uint64_t seq);

    // ---- the dispatcher: the IF power trigger ----
    bool if_power_on() const { return if_power_on_.load(std::memory_order_acquire); }
    // n I/Q pairs from stream sample `position`, the first taken at `time`
    // (0: unknown); the gap list tells where the input is not contiguous.
    void on_iq_block(const int8_t* bytes, uint32_t n, uint64_t position, uint64_t time, const GapList& gaps);

    // ---- the zero-span thread: the video trigger's sink while it is armed ----
    const std::atomic<ZsSampleSink*>& video_sink() const { return video_sink_; }

    // ---- EventOut: the event log ----
    void emit(const TriggerEvent& event) override;
    void hand_off(uint64_t generation, uint64_t position) override;
    uint64_t events_written() const;

    // ---- the frame capture and the frame triggers ----
    PendingHandOff pending();
    void consume(uint64_t generation);
    // Guards settings(), stream() and mask_tables().
    std::mutex& settings_lock() { return settings_lock_; }
    const TriggerSettings& settings() const { return settings_; }
    const StreamParams& stream() const { return stream_; }
    const MaskTables& mask_tables() const { return *mask_; }
    uint64_t settings_generation() const { return settings_generation_.load(std::memory_order_acquire); }
    uint64_t mask_generation() const { return mask_generation_.load(std::memory_order_acquire); }

    // ---- the Aggregator's thread: level, mask and density on frames and sweeps ----
    // Recompiles the frame trigger state when the settings moved, or copies
    // the mask when only it moved, under the settings lock.
    void sync_frames();
    bool frame_step(const float* bins, uint32_t first, uint32_t count, uint64_t position, uint64_t now) {
        return frame_->frame_step(bins, first, count, position, now, *this);
    }
    bool sweep_step(const double* values, uint32_t count, uint64_t now) {
        return frame_->sweep_step(values, count, now, *this);
    }
    // The arming number the frame trigger state was compiled from.
    uint64_t frame_generation() const { return frame_->settings().generation; }

    class VideoSink final : public ZsSampleSink {
    public:
        explicit VideoSink(Triggers& owner) : owner_(owner) {}
        void samples(const float* i, const float* q, uint64_t count, uint64_t position) override;
        void restart(uint64_t position, uint64_t time) override;

    private:
        Triggers& owner_;
    };

private:
    struct IfPowerState {
        EdgeState edge;
        int32_t enter = 0;  // thresholds in units of I^2 + Q^2 of int8 samples
        int32_t exit = 0;
        uint64_t next_position = 0;
        bool next_known = false;
        uint64_t event_time = 0;
        uint64_t compiled = 0;  // the settings generation compiled
    };
    struct VideoState {
        EdgeState edge;
        double enter = 0.0;  // linear full-scale power
        double exit = 0.0;
        uint64_t anchor_position = 0;
        uint64_t anchor_time = 0;
        bool anchor_known = false;
        uint32_t settling = 0;
        uint64_t stream_generation_seen = 0;
        uint64_t event_time = 0;
        uint64_t compiled = 0;
    };

    void clear_pending();
    void compile_if_power();
    void compile_video();
    void run_if_power(const int8_t* iq, uint32_t n, uint64_t base, uint64_t time0);
    void video_restart(uint64_t position, uint64_t time);
    void video_samples(const float* i, const float* q, uint64_t count, uint64_t offset);
    // Turns the edge state's last report into an event of `kind`.
    void report(const EdgeState& edge, uint32_t kind, uint64_t time);
    uint64_t ticks_for(double samples, double rate) const;

    ShmPublisher* publisher_ = nullptr;
    EventOut* log_ = nullptr;  // where emit sends the events when there is no mapping
    const int64_t ticks_per_second_;

    std::mutex settings_lock_;
    TriggerSettings settings_;
    StreamParams stream_;
    uint64_t stream_generation_ = 0;
    std::unique_ptr<MaskTables> mask_;
    uint64_t arming_counter_ = 0;
    alignas(64) std::atomic<uint64_t> settings_generation_{1};
    std::atomic<uint64_t> mask_generation_{1};
    std::atomic<bool> if_power_on_{false};
    std::atomic<ZsSampleSink*> video_sink_{nullptr};
    VideoSink video_sink_object_{*this};

    alignas(64) IfPowerState if_power_;
    std::unique_ptr<FrameTriggerState> frame_;
    alignas(64) VideoState video_;

    alignas(64) std::mutex hand_off_lock_;
    PendingHandOff pending_;
    uint64_t consumed_generation_ = 0;

    alignas(64) std::mutex log_lock_;
    std::atomic<uint64_t> events_written_{0};
};

}  // namespace lmx
