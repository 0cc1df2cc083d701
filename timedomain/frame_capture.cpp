/*
 * Picks the spectrum frame that a trigger captures and publishes the armed state and the result in
 * the shared status block. A frame goes through evaluate(), which tests the trigger, and then
 * decide(), which returns a frame at once or keeps the strongest one of a window over later calls.
 * Video events can arrive after their frame has passed, so video_capture() stores frames in a ring
 * and looks back. captured() then ends the arming until the next arm(). A returned CapturedFrame
 * points into the caller's bins, best_ or the ring, so use it before the next decide().
 */
#include "timedomain/frame_capture.h"

#include <algorithm>
#include <cmath>

#include "spectrum/fast_db.h"
#include "timedomain/frame_trigger_kernels.h"
#include "timedomain/triggers.h"

namespace lmx {
namespace {

constexpr uint32_t kRingFloats = 524288;  // the video ring's bound (2 MiB)
constexpr uint32_t kRingFrames = 128;

// 1024 bins would allow 512 frames and are capped at 128; 8192 bins give 64. Above 262144 bins the
// minimum of two frames outweighs the float bound.
uint32_t ring_frames(uint32_t n_bins) {
    return std::min(kRingFrames, std::max(2u, kRingFloats / std::max(n_bins, 1u)));
}

void write_status(ShmPublisher& publisher, uint32_t arm_id, uint32_t armed, uint64_t time, uint64_t frame,
                  uint32_t column, float level) {
    lmx_shm_header& h = publisher.header();
    mapped_word(h.status_armed).store(armed, std::memory_order_relaxed);
    mapped_word(h.status_time).store(time, std::memory_order_relaxed);
    mapped_word(h.status_frame).store(frame, std::memory_order_relaxed);
    mapped_word(h.status_column).store(column, std::memory_order_relaxed);
    mapped_word(h.status_level_dbfs).store(level, std::memory_order_relaxed);
    // The arm id goes last with release order, so a reader that acquires this store also sees the
    // words written before it.
    mapped_word(h.status_arm_id).store(arm_id, std::memory_order_release);
}

bool single_shot(const TriggerView& view) { return view.mode != LMX_TRIG_OFF && view.freeze != 0; }

}  // namespace

void write_unarmed_status(ShmPublisher& publisher, uint32_t arm_id) { write_status(publisher, arm_id, 0, 0, 0, 0, 0.0f); }

// The ring and slots are sized from ring_size_, which must therefore be declared before them. The
// ring's floats start uninitialised, and ring_written_ keeps video_capture() off frames not yet
// stored.
FrameCapture::FrameCapture(ShmPublisher& publisher, uint32_t n_bins, uint32_t first_bin, uint32_t shown,
                           double frame_period_s)
    : publisher_(publisher),
      n_bins_(n_bins),
      first_bin_(first_bin),
      shown_(shown),
      frame_period_s_(frame_period_s),
      best_(n_bins),
      ring_size_(ring_frames(n_bins)),
      ring_(new float[std::size_t{ring_size_} * n_bins]),
      slots_(ring_size_) {}

// ---- arming and the status block ----------------------------------------------------

void FrameCapture::write_armed_status() { write_status(publisher_, view_.arm_id, 1, 0, 0, 0, 0.0f); }

// Drops an open window and empties the ring, so frames stored under the previous arming cannot be
// chosen for this one.
void FrameCapture::arm(const TriggerView& view) {
    capturing_ = false;
    ring_written_ = 0;
    capture_flags_ = 0;
    const bool was_single = single_shot(view_);
    view_ = view;
    if (single_shot(view_)) {
        write_armed_status();
    } else if (was_single) {
        write_unarmed_status(publisher_, view_.arm_id);
    }
}

void FrameCapture::refresh_status() {
    if (single_shot(view_)) {
        // The status is cleared only if it still says armed. After a capture it reads 0 and holds
        // the result, which must stay.
        write_armed_status();
    } else if (mapped_word(publisher_.header().status_armed).load(std::memory_order_relaxed) == 1) {
        write_unarmed_status(publisher_, view_.arm_id);
    }
}

// Changing the local view stops a second capture: freeze goes to 0 while shared triggers keep
// their mode, and without them the mode goes off. The capture flags are cleared too, so read them
// before this call.
void FrameCapture::captured(uint32_t column, uint64_t frame, uint64_t time, float level) {
    write_status(publisher_, view_.arm_id, 0, time, frame, column, level);
    captured_seq_ = view_.seq;
    if (view_.triggers != nullptr) {
        view_.triggers->consume(view_.generation);
        view_.freeze = 0;
    } else {
        view_.mode = LMX_TRIG_OFF;
    }
    capture_flags_ = 0;
}

// ---- frames -------------------------------------------------------------------------

void FrameCapture::measure(const float* bins, FrameResult& r) const {
    r.max = frame_trigger_kernels::largest(bins + first_bin_, shown_);
    r.db = fast_db(r.max);
}

FrameResult FrameCapture::evaluate(const float* bins, uint64_t position, uint64_t now) {
    FrameResult r;
    r.capturing = capturing_;
    r.position = position;
    if (view_.mode == LMX_TRIG_OFF) return r;
    Triggers* triggers = view_.triggers;
    if (triggers == nullptr) {
        if (view_.mode == LMX_TRIG_LEVEL) {
            measure(bins, r);
            r.fire = !capturing_ && r.db >= view_.level_dbfs;
        }
        return r;
    }
    if (view_.mode == LMX_TRIG_VIDEO) {
        r.video_capture = view_.freeze != 0 && !capturing_;
        // Outside an open window video_capture() measures the stored frames itself, so the work is
        // skipped here.
        if (capturing_) measure(bins, r);
        return r;
    }
    triggers->sync_frames();
    bool fired = false;
    if (view_.mode == LMX_TRIG_IF_POWER) {
        const PendingHandOff p = triggers->pending();
        // A hand-off from an older arming is ignored. With 1024 bins and an event at 10000, the
        // first frame at position 9488 or later fires.
        fired = p.pending && p.generation == view_.generation && position + n_bins_ / 2 >= p.position;
    } else {
        // The step runs even when nothing is to be frozen, so the trigger's own state keeps
        // following the frames.
        fired = triggers->frame_step(bins, first_bin_, shown_, position, now) &&
                triggers->frame_generation() == view_.generation;
    }
    r.fire = view_.freeze != 0 && !capturing_ && fired;
    if (r.fire || capturing_) measure(bins, r);
    return r;
}

// Rounds to the nearest frame: a 0.1 s window at 0.03 s a frame gives 3. A period that is zero,
// negative or NaN gives 0, which means a capture without a window.
int64_t FrameCapture::window_frames() const {
    if (!(frame_period_s_ > 0.0)) return 0;
    return std::lround(static_cast<double>(view_.window_s) / frame_period_s_);
}

void FrameCapture::keep_best(const float* bins, float max, float db) {
    // A tie keeps the earlier frame and a NaN is never taken. The start value of -1 lets a maximum
    // of 0 win.
    if (!(max > best_max_)) return;
    std::copy(bins, bins + n_bins_, best_.begin());
    best_max_ = max;
    best_db_ = db;
}

// A window of n covers n + 1 frames. With n = 2 the trigger frame lowers the count to 1, the next
// to 0, and the third returns true.
bool FrameCapture::consider(const float* bins, float max, float db) {
    keep_best(bins, max, db);
    if (countdown_ == 0) return true;
    --countdown_;
    return false;
}

std::optional<CapturedFrame> FrameCapture::decide(const float* bins, const FrameResult& r, uint64_t frame,
                                                  uint64_t now) {
    if (r.video_capture) return video_capture(bins, r, frame, now);
    if (r.fire) {
        const int64_t n = window_frames();
        if (n < 1) return CapturedFrame{bins, r.max, r.db, frame, now, now};
        capturing_ = true;
        countdown_ = static_cast<uint64_t>(n);
        capture_time_ = now;
        capture_frame_ = frame;
        best_max_ = -1.0f;
        consider(bins, r.max, r.db);
        return std::nullopt;
    }
    if (capturing_ && consider(bins, r.max, r.db)) {
        capturing_ = false;
        // The bins are those of the strongest frame, but the frame number and time are those of
        // the trigger.
        return CapturedFrame{best_.data(), best_max_, best_db_, capture_frame_, capture_time_, now};
    }
    return std::nullopt;
}

// The video event comes from the zero-span thread, usually after its frame
// went by: the frame is looked up among the last ring_size_ frames.
std::optional<CapturedFrame> FrameCapture::video_capture(const float* bins, const FrameResult& r, uint64_t frame,
                                                         uint64_t now) {
    // The current frame is stored before the event is looked up, since it may be the one wanted.
    const uint64_t stored = ring_written_++;
    std::copy(bins, bins + n_bins_, ring_.get() + (stored % ring_size_) * n_bins_);
    slots_[stored % ring_size_] = Slot{r.position, frame, now};

    const PendingHandOff p = view_.triggers->pending();
    if (!p.pending || p.generation != view_.generation) return std::nullopt;
    // With 128 slots and 130 frames written, frames 2 to 129 are still held.
    const uint64_t oldest = ring_written_ > ring_size_ ? ring_written_ - ring_size_ : 0;
    const uint64_t newest = ring_written_ - 1;
    uint64_t chosen = oldest;
    while (chosen <= newest && slots_[chosen % ring_size_].position + n_bins_ / 2 < p.position) ++chosen;
    if (chosen > newest) return std::nullopt;  // the event's frame is not computed yet
    capture_flags_ = 0;
    // The event precedes the frame found, so no stored frame matches. With 1024 bins and frames at
    // 0 and 2048, an event at 600 finds 2048 and falls back to the newest frame.
    if (slots_[chosen % ring_size_].position > p.position) {
        chosen = newest;
        capture_flags_ = kFellBack;
    }
    const Slot& slot = slots_[chosen % ring_size_];
    const int64_t n = window_frames();
    if (n < 1) {
        const float max = frame_trigger_kernels::largest(slot_bins(chosen) + first_bin_, shown_);
        return CapturedFrame{slot_bins(chosen), max, fast_db(max), slot.frame, slot.time, now};
    }
    capture_time_ = slot.time;
    capture_frame_ = slot.frame;
    best_max_ = -1.0f;
    const uint64_t last = chosen + static_cast<uint64_t>(n);
    for (uint64_t i = chosen; i <= std::min(last, newest); ++i) {
        const float max = frame_trigger_kernels::largest(slot_bins(i) + first_bin_, shown_);
        keep_best(slot_bins(i), max, fast_db(max));
    }
    if (last > newest) {
        capturing_ = true;
        // With the event in frame 10, n = 5 and the newest frame 12, frames 13 to 15 remain. The
        // count is 2 because consider() ends on the frame that finds it at 0.
        countdown_ = last - newest - 1;
        return std::nullopt;
    }
    return CapturedFrame{best_.data(), best_max_, best_db_, capture_frame_, capture_time_, now};
}

void FrameCapture::on_sweep(const double* values, uint32_t count, uint64_t now) {
    if (view_.triggers == nullptr) return;
    view_.triggers->sync_frames();
    view_.triggers->sweep_step(values, count, now);
}

}  // namespace lmx
