// The trigger evaluator of a display: runs the frame triggers on every frame
// (or the mask on every completed sweep), decides which frame a Triggered
// Single captures (at once, the strongest of a window of frames, or for the
// video trigger the frame that held the event, from a ring of recent frames)
// and writes the trigger status block of the mapping.
//
// Threads: everything runs on the display's thread. Triggers is entered
// through sync_frames (settings lock) and the hand-off (its lock). Nothing
// allocates after construction, which throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "shm/shm_publisher.h"
#include "timedomain/trigger_types.h"

namespace lmx {

// What evaluate() finds on one frame.
struct FrameResult {
    float max = 0.0f;  // largest shown-bin power (linear), when computed
    float db = 0.0f;   // its dB (fast_db)
    bool fire = false;
    bool capturing = false;
    bool video_capture = false;
    uint64_t position = 0;  // the frame's stream position
};

// A frame for the display to hold.
struct CapturedFrame {
    const float* bins = nullptr;  // N linear powers
    float max = 0.0f;
    float db = 0.0f;
    uint64_t frame = 0;  // frame number of the capture's first frame
    uint64_t start_time = 0;
    uint64_t end_time = 0;
};

// The status block with no capture and nothing armed, for `arm_id`.
void write_unarmed_status(ShmPublisher& publisher, uint32_t arm_id);

class FrameCapture {
public:
    static constexpr uint32_t kFellBack = 0x40;  // a video capture took the newest frame

    // n_bins 0 in swept mode.
    FrameCapture(ShmPublisher& publisher, uint32_t n_bins, uint32_t first_bin, uint32_t shown, double frame_period_s);

    // New trigger settings reached the display: closes a window, empties the
    // ring and writes the armed or unarmed status.
    void arm(const TriggerView& view);
    // A new chain takes the engine's view as it stands; refresh_status follows.
    void adopt(const TriggerView& view) { view_ = view; }
    void refresh_status();

    FrameResult evaluate(const float* bins, uint64_t position, uint64_t now);
    std::optional<CapturedFrame> decide(const float* bins, const FrameResult& r, uint64_t frame, uint64_t now);
    // The display published the capture, with its peak at `column`.
    void captured(uint32_t column, uint64_t frame, uint64_t time, float level);
    // The swept display, at the end of each sweep: its maximum power per point.
    void on_sweep(const double* values, uint32_t count, uint64_t now);

    const TriggerView& view() const { return view_; }
    uint64_t captured_seq() const { return captured_seq_; }
    uint32_t capture_flags() const { return capture_flags_; }
    bool capturing() const { return capturing_; }

private:
    struct Slot {
        uint64_t position = 0;
        uint64_t frame = 0;
        uint64_t time = 0;
    };

    void write_armed_status();
    void measure(const float* bins, FrameResult& r) const;
    int64_t window_frames() const;
    bool consider(const float* bins, float max, float db);
    void keep_best(const float* bins, float max, float db);
    std::optional<CapturedFrame> video_capture(const float* bins, const FrameResult& r, uint64_t frame, uint64_t now);
    const float* slot_bins(uint64_t index) const { return ring_.get() + (index % ring_size_) * n_bins_; }

    ShmPublisher& publisher_;
    const uint32_t n_bins_;
    const uint32_t first_bin_;
    const uint32_t shown_;
    const double frame_period_s_;
    TriggerView view_{};
    uint64_t captured_seq_ = 0;
    bool capturing_ = false;
    uint64_t countdown_ = 0;
    uint64_t capture_time_ = 0;
    uint64_t capture_frame_ = 0;
    std::vector<float> best_;
    float best_max_ = -1.0f;
    float best_db_ = 0.0f;
    const uint32_t ring_size_;
    std::unique_ptr<float[]> ring_;  // left uninitialised: its pages count only once a video capture writes them
    std::vector<Slot> slots_;
    uint64_t ring_written_ = 0;
    uint32_t capture_flags_ = 0;
};

}  // namespace lmx
