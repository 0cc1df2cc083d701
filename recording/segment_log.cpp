/*
 * Keeps recent stream events in a fixed ring and turns them into records counted from the start of
 * one file. An event's ring position is compared with the file's byte range, then converted to
 * frames. The recording's own log can be cut back afterwards when fewer frames reached the file
 * than were logged.
 */
#include "recording/segment_log.h"

#include <algorithm>

namespace lmx {

void EventLog::clear() {
    count_ = 0;
    lost_below_ = 0;
    has_last_gap = false;
    last_gap_ring = 0;
}

void EventLog::store(const StreamEvent& e, uint32_t frame_bytes) {
    // Once the ring is full, at(count_) is still the event about to be overwritten. The maximum is
    // needed because a long clip run can end beyond events stored after it.
    if (count_ >= kSlots) lost_below_ = std::max(lost_below_, at(count_).ring_end(frame_bytes));
    slots_[count_ % kSlots] = e;
    ++count_;
}

lmx_segment make_segment(uint32_t kind, uint64_t file_sample, uint64_t stream_sample, uint64_t count, int64_t ticks,
                         uint64_t tag, double rate, uint32_t flags, uint32_t value) {
    lmx_segment r{};
    r.size = sizeof(lmx_segment);
    r.kind = kind;
    r.file_sample = file_sample;
    r.stream_sample = stream_sample;
    r.count = count;
    r.ticks = ticks;
    r.tag = tag;
    r.rate_hz = rate;
    r.flags = flags;
    r.value = value;
    return r;
}

std::optional<lmx_segment> translate(const StreamEvent& e, uint64_t a, uint64_t b, uint32_t start_flags,
                                     uint32_t frame_bytes, int64_t ticks_per_second) {
    uint64_t f = e.ring;
    uint64_t stream = e.stream;
    int64_t stamp = e.stamp;
    uint64_t count = e.count;
    if (e.kind == LMX_SEG_CLIP) {
        // A clip run is cut to the file. With 2-byte frames, a run of 50 frames at ring 100 and a
        // file of [120, 180) start at 120, 10 frames later in time, with count 30.
        f = std::max(e.ring, a);
        const uint64_t lim = std::min(b, e.ring_end(frame_bytes));
        if (f >= lim) return std::nullopt;
        stream = e.stream + (f - e.ring);
        stamp = stamp_after(e.stamp, f - e.ring, frame_bytes, ticks_per_second, e.rate);
        count = (lim - f) / frame_bytes;
    } else if (e.ring < a || e.ring >= b) {
        return std::nullopt;
    }
    const uint64_t file_sample = (f - a) / frame_bytes;
    if (file_sample == 0) {
        if (e.kind == LMX_SEG_GAP || e.kind == LMX_SEG_JUMP || e.kind == LMX_SEG_RECONFIGURE) return std::nullopt;
        if (e.kind == LMX_SEG_FLAGS && e.flags == start_flags) return std::nullopt;
    }
    return make_segment(e.kind, file_sample, stream / frame_bytes, count, stamp, e.tag, e.rate, e.flags);
}

void RecordingLog::resize(uint32_t capacity) {
    if (slots_.size() != capacity) {
        // Emptying and shrinking first lets the old storage go before the new is allocated.
        slots_.clear();
        slots_.shrink_to_fit();
        slots_.resize(capacity);
    }
    total_ = 0;
}

void RecordingLog::trim_to(uint64_t end_frame) {
    const uint64_t keep = std::max<uint64_t>(1, oldest());
    while (total_ > keep && at(total_ - 1).file_sample >= end_frame) --total_;
    if (total_ == 0) return;
    lmx_segment& last = at(total_ - 1);
    if (last.kind == LMX_SEG_CLIP && last.file_sample + last.count > end_frame && last.file_sample < end_frame) {
        // A clip of 20 frames at sample 90 with end_frame 100 keeps 10.
        last.count = end_frame - last.file_sample;
    }
}

}  // namespace lmx
