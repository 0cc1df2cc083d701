// What the recorder logs beside the history ring and what it hands to the
// host: the mark map's entries, the stream's events (gaps, jumps, clip runs,
// flag changes, reconfigurations) in a ring of 4096, the 64-byte segment
// record (lmx_segment) a file's log is made of, the translation of an event
// into a record of one file, and the recording's bounded log of records.
// Nothing here locks: the recorder's mutex guards all of it.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "lumetra_dsp.h"

namespace lmx {

inline int64_t nearest(double x) { return std::llround(x); }

// The performance-counter time `bytes` after a sample stamped `stamp`:
// whole frames first, then converted at `rate_hz`.
inline int64_t stamp_after(int64_t stamp, uint64_t bytes, uint32_t frame_bytes, int64_t ticks_per_second,
                           double rate_hz) {
    const uint64_t frames = bytes / frame_bytes;
    return stamp + nearest(static_cast<double>(frames) * static_cast<double>(ticks_per_second) / rate_hz);
}

// Where ring bytes and stream bytes start to advance together again.
struct SegmentMark {
    uint64_t ring_pos = 0;
    uint64_t stream_pos = 0;
    uint64_t tag = 0;
    uint32_t flags = 0;
    int64_t stamp = 0;
};

// One thing that happened to the stream; kind is LMX_SEG_GAP .. LMX_SEG_RECONFIGURE.
struct StreamEvent {
    uint32_t kind = 0;
    uint64_t ring = 0;
    uint64_t stream = 0;
    uint64_t count = 0;  // frames of a clip run, frames skipped by a jump
    int64_t stamp = 0;
    uint64_t tag = 0;
    double rate = 0.0;
    uint32_t flags = 0;

    // Ring position just past the bytes the event concerns.
    uint64_t ring_end(uint32_t frame_bytes) const {
        return ring + uint64_t{frame_bytes} * (kind == LMX_SEG_CLIP ? count : 1);
    }
};

class EventLog {
public:
    static constexpr uint64_t kSlots = 4096;

    void clear();
    // Stores `e` as the newest event; the one it replaces raises lost_below.
    void store(const StreamEvent& e, uint32_t frame_bytes);

    uint64_t count() const { return count_; }
    uint64_t oldest() const { return count_ > kSlots ? count_ - kSlots : 0; }
    const StreamEvent& at(uint64_t n) const { return slots_[n % kSlots]; }
    uint64_t lost_below() const { return lost_below_; }

    // Ring position of the last accepted gap or jump.
    bool has_last_gap = false;
    uint64_t last_gap_ring = 0;

private:
    std::vector<StreamEvent> slots_ = std::vector<StreamEvent>(kSlots);
    uint64_t count_ = 0;
    uint64_t lost_below_ = 0;
};

// The record of event `e` in a file whose bytes are ring positions [a, b)
// (b = UINT64_MAX while it grows) and whose first record carries
// `start_flags`; nothing when the event lies outside the file or only
// repeats what the first record says.
std::optional<lmx_segment> translate(const StreamEvent& e, uint64_t a, uint64_t b, uint32_t start_flags,
                                     uint32_t frame_bytes, int64_t ticks_per_second);

lmx_segment make_segment(uint32_t kind, uint64_t file_sample, uint64_t stream_sample, uint64_t count, int64_t ticks,
                         uint64_t tag, double rate, uint32_t flags, uint32_t value = 0);

// The recording's log: the newest `capacity` records of all ever appended.
class RecordingLog {
public:
    // Sizes the log (emptied); keeps the storage when the size is unchanged.
    void resize(uint32_t capacity);
    void clear() { total_ = 0; }
    void append(const lmx_segment& r) {
        slots_[total_ % slots_.size()] = r;
        ++total_;
    }
    uint64_t total() const { return total_; }
    uint64_t capacity() const { return slots_.size(); }
    uint64_t oldest() const { return total_ > slots_.size() ? total_ - slots_.size() : 0; }
    lmx_segment& at(uint64_t i) { return slots_[i % slots_.size()]; }
    const lmx_segment& at(uint64_t i) const { return slots_[i % slots_.size()]; }
    bool empty() const { return slots_.empty(); }

    // After a failure: drops trailing records (never the first) at or beyond
    // file sample `end_frame`, and shortens a last clip record that reaches past it.
    void trim_to(uint64_t end_frame);

private:
    std::vector<lmx_segment> slots_;
    uint64_t total_ = 0;
};

}  // namespace lmx
