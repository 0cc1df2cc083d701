// Recordings of trigger events: reading the mapping's trigger event log,
// merging the stretches the events ask for into segments, writing each
// segment once it is whole in the ring, and the records each segment adds
// to the recording's log.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/platform.h"
#include "recording/recorder.h"
#include "shm/shm_publisher.h"

namespace lmx {
namespace {

constexpr uint64_t kLogEntries = LMX_SHM_TRIGGER_LOG_COUNT;
constexpr const char* kCutFailed = "the file could not be cut back after a lapped segment";

uint64_t load_word(const uint64_t& word) {
    // atomic_ref needs a non-const object here, hence the cast; the word is only loaded. Acquire
    // makes what was published before the word visible to the reads that follow.
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word)).load(std::memory_order_acquire);
}

}  // namespace

// The sum is formed in 64 bits and held at the 32-bit maximum instead of wrapping. Callers hold
// mutex_.
void Recorder::add_dropped(uint64_t n) {
    dropped_events_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{dropped_events_} + n, UINT32_MAX));
}

void Recorder::collect_events(RecordJob& job) {
    const auto& header = *reinterpret_cast<const lmx_shm_header*>(job.event_source);
    const auto* log = reinterpret_cast<const lmx_shm_trigger_event*>(job.event_source + LMX_SHM_TRIGGER_LOG_OFFSET);
    const uint64_t a = load_word(header.trigger_events);
    uint64_t b = job.next_event;
    uint64_t lost = 0;
    // Only the newest kLogEntries - 1 events are read, because the oldest slot is the one the next
    // event is written into. If the log had 8 slots, with b = 10 and a = 20, events 10 to 12 would
    // be lost and reading would resume at 13.
    if (a >= b + kLogEntries) {
        lost += a - kLogEntries - b + 1;
        b = a - (kLogEntries - 1);
    }
    const uint64_t stop_stream = job.stop_stream_pos.load(std::memory_order_acquire);
    for (; b < a; ++b) {
        const lmx_shm_trigger_event& entry = log[b % kLogEntries];
        // The slot doesn't hold event b yet. Stopping leaves next_event on it, so the next step
        // tries again.
        if (load_word(entry.number_plus_one) != b + 1) break;
        lmx_shm_trigger_event event;
        std::memcpy(&event, &entry, sizeof event);
        // Keeps the copy's reads before the second load of the counter. If the counter has moved a
        // full log ahead by then, the slot may have been rewritten during the copy, so the copy is
        // discarded and counted as lost.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (load_word(header.trigger_events) >= b + kLogEntries) {
            ++lost;
        } else if (stop_stream == kNoPosition || event.start * job.frame_bytes < stop_stream) {
            const uint64_t h = event.start > job.pre_frames ? event.start - job.pre_frames : 0;
            merge_request(job, h, event.start + job.post_frames, event);
        }
        job.next_event = b + 1;
    }
    // Needed when the loop broke at its first entry after b was moved past lost events, so they
    // aren't counted again.
    job.next_event = std::max(job.next_event, b);
    if (lost != 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        add_dropped(lost);
    }
}

// Adds a request for frames h up to but not including d. A request that touches the last pending
// stretch extends it, unless that would exceed max_segment_frames; then a continuing stretch takes
// the rest. With a maximum of 1000, a stretch 0 to 900 and a request 850 to 1100, the new one
// covers 900 to 1100 and remembers 850 in first.
void Recorder::merge_request(RecordJob& job, uint64_t h, uint64_t d, const lmx_shm_trigger_event& event) {
    if (!job.pending.empty() && job.pending.back().end >= h) {
        PendingSegment& r = job.pending.back();
        if (r.end < d && r.start + job.max_segment_frames < d) {
            job.pending.push_back(PendingSegment{r.end, d, h, true, {event}});
            return;
        }
        r.end = std::max(r.end, d);
        r.first = std::min(r.first, h);
        // A continuing stretch keeps its start, since the frames before it belong to the stretch
        // it follows.
        if (!r.continues) r.start = std::min(r.start, h);
        r.events.push_back(event);
        return;
    }
    const bool has_l = job.current.has_value() || job.any_written;
    const uint64_t l = job.current ? job.current->end_frame : job.last_end_frame;
    if (!job.pending.empty() || !has_l || l < h) {
        job.pending.push_back(PendingSegment{h, d, h, false, {event}});
    } else {
        // The request reaches back into frames already written or being written, so only the part
        // from l on is new. If d lies at or before l, prepare_segment turns it into a segment
        // without bytes that only adds its records.
        job.pending.push_back(PendingSegment{l, d, h, true, {event}});
    }
}

void Recorder::drop_pending_front(RecordJob& job) {
    add_dropped(job.pending.front().events.size());
    job.pending.pop_front();
    start_next_afresh(job);
}

// The stretch that the front one would have followed is gone, so its frames won't be in the file.
// The front one goes back to its own wanted start and stands alone.
void Recorder::start_next_afresh(RecordJob& job) {
    if (job.pending.empty() || !job.pending.front().continues) return;
    job.pending.front().start = job.pending.front().first;
    job.pending.front().continues = false;
}

// Moves the first usable pending stretch to job.current, translating frames into ring positions,
// and publishes the oldest ring byte still needed. Runs under mutex_ and returns whether a segment
// was prepared.
bool Recorder::prepare_segment(RecordJob& job) {
    const uint32_t fb = job.frame_bytes;
    const bool stopping = job.stopping();
    bool prepared = false;
    while (!job.current && !job.pending.empty()) {
        PendingSegment& q = job.pending.front();
        if (q.continues) {
            if (job.any_written) {
                // What was really written can end later than planned, and starting no earlier than
                // that keeps frames from appearing twice.
                q.start = std::max(q.start, job.last_end_frame);
            } else {
                q.start = q.first;
                q.continues = false;
            }
        }
        // A stretch waits until the stream has delivered its last frame. When stopping, no more
        // will come, so it is taken with what the ring holds.
        if (!stopping && last_end_ < fb * q.end) break;
        if (mark_count_ == 0 || job.ring != ring_) {
            drop_pending_front(job);
            continue;
        }
        const uint64_t w = ring_->written();
        // A continuing segment starts at the exact byte where the last one ended, so the two join
        // in the file without a seam.
        const uint64_t m = q.continues ? job.last_end_ring : ring_pos_of(fb * q.start, w);
        uint64_t h = ring_pos_of(fb * q.end, w);
        if (stopping) h = std::min(h, job.stop_ring_pos.load(std::memory_order_acquire));
        // All its bytes are in the file already. The empty segment still carries its events, and
        // triggered_step completes it at once because its cursor equals its end.
        if (q.continues && (q.end <= job.last_end_frame || m >= h)) {
            job.current = WriteSegment{m, m, m, job.file_length, q.end, true, std::move(q.events)};
        } else if (m >= h) {
            drop_pending_front(job);
            continue;
        } else {
            const uint64_t margin =
                streaming_ ? fb * static_cast<uint64_t>(std::max<int64_t>(0, nearest(0.25 * job.rate_hz))) : 0;
            const uint64_t capacity = ring_->capacity();
            const uint64_t usable =
                std::max(oldest_mapped_ring_pos(), w + margin > capacity ? w + margin - capacity : uint64_t{0});
            // A segment whose start is overwritten, or soon will be, is dropped whole and its
            // events are counted; it isn't shortened.
            if (m < usable) {
                drop_pending_front(job);
                continue;
            }
            job.current = WriteSegment{m, h, m, job.file_length, q.end, q.continues, std::move(q.events)};
        }
        job.pending.pop_front();
        prepared = true;
    }
    uint64_t up_to = kNoPosition;
    if (job.current) {
        up_to = job.current->cursor;
    } else if (!job.pending.empty() && ring_ && job.ring == ring_) {
        const PendingSegment& q = job.pending.front();
        // For a continuing stretch the earlier position is protected, since start_next_afresh may
        // move its start back to first.
        up_to = ring_pos_of(fb * (q.continues ? q.first : q.start), ring_->written());
    }
    job.written_up_to.store(up_to, std::memory_order_release);
    return prepared;
}

// Returns true when it did something and should be called again, false when there is nothing to do
// until more input arrives.
bool Recorder::triggered_step(RecordJob& job) {
    collect_events(job);
    bool prepared = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        prepared = prepare_segment(job);
    }
    if (!job.current) {
        // A stop is carried out only after the pending stretches have been written or dropped.
        if (job.stopping() && job.pending.empty()) {
            finish_triggered(job, job.stop_reason, {});
            return true;
        }
        return prepared;
    }
    WriteSegment& segment = *job.current;
    if (segment.cursor >= segment.end) {
        complete_segment(job);
        return true;
    }
    if (!buffer_) {
        finish_triggered(job, LMX_REC_END_IO_FAILURE, "out of memory for the writer's buffer");
        return true;
    }
    const uint64_t n = std::min(segment.end - segment.cursor, kChunk);
    if (!copy_chunk(*job.ring, segment.cursor, n)) {
        // The chunk is no longer intact in the ring, so the whole segment goes. Flushing comes
        // before the cut so that buffered bytes can't reach the file after it.
        const int32_t flushed = job.file.flush();
        const bool cut = flushed == 0 && job.file.cut_to(job.file_length) == 0;
        std::lock_guard<std::mutex> hold(mutex_);
        // segment refers into job.current, so its events must be counted before the reset.
        add_dropped(segment.events.size());
        job.current.reset();
        start_next_afresh(job);
        if (!cut) rec_message_ = kCutFailed;
        return true;
    }
    int32_t error = 0;
    if (write_file(job.file, n, error) < n) {
        finish_triggered(job, LMX_REC_END_IO_FAILURE, platform::error_text(error));
        return true;
    }
    segment.cursor += n;
    // Published only after the write: from here on the feed may overwrite these ring bytes.
    job.written_up_to.store(segment.cursor, std::memory_order_release);
    after_write_pause();
    return true;
}

void Recorder::complete_segment(RecordJob& job) {
    const uint32_t fb = job.frame_bytes;
    std::lock_guard<std::mutex> hold(mutex_);
    const WriteSegment& segment = *job.current;
    // Must come before the updates below, because the records are built from where the previous
    // segment ended and whether there was one.
    append_segment_records(job, segment);
    job.file_length += segment.end - segment.start;
    rec_bytes_ = job.file_length;
    // Continuing segments lie seamlessly behind the first of their chain, so its ring and file
    // positions stay the base for all of them.
    if (!segment.continues) {
        job.first_seg_ring = segment.start;
        job.first_seg_file = segment.file_before;
    }
    if (segment.end > segment.start) {
        job.last_end_ring = segment.end;
        // The mark is looked up for the last frame, not for the end, where a jump may already have
        // set a new one. With 4-byte frames, a mark at ring 1000, stream 8000 and an end of 1400,
        // the last frame is 2099 and last_end_frame becomes 2100.
        if (const SegmentMark* m = mark_for_ring_pos(segment.end - fb)) {
            job.last_end_frame = (m->stream_pos + (segment.end - fb - std::min(segment.end - fb, m->ring_pos))) / fb + 1;
            job.last_seg_flags = m->flags;
        }
    }
    job.any_written = true;
    job.current.reset();
}

void Recorder::append_segment_records(RecordJob& job, const WriteSegment& segment) {
    const uint32_t fb = job.frame_bytes;
    const double rate = job.rate_hz;
    const SegmentMark* s = mark_for_ring_pos(segment.start);
    if (s == nullptr) return;
    const uint64_t into = segment.start - std::min(segment.start, s->ring_pos);
    const uint64_t y = (s->stream_pos + into) / fb;
    const uint64_t base = segment.file_before / fb;
    int64_t d = stamp_after(s->stamp, into, fb, ticks_per_second_, rate);
    // A gap between the mark and the segment's start carries a stamp nearer to that start, so the
    // last such gap replaces the estimate made from the mark.
    for (uint64_t i = events_.oldest(); i < events_.count(); ++i) {
        const StreamEvent& e = events_.at(i);
        if (e.kind == LMX_SEG_GAP && e.ring >= s->ring_pos && e.ring <= segment.start) {
            d = stamp_after(e.stamp, segment.start - e.ring, fb, ticks_per_second_, rate);
        }
    }
    auto logged_between = [&](uint32_t kind, uint64_t lo, uint64_t hi) {
        for (uint64_t i = events_.oldest(); i < events_.count(); ++i) {
            const StreamEvent& e = events_.at(i);
            if (e.kind == kind && e.ring >= lo && e.ring <= hi) return true;
        }
        return false;
    };

    if (!segment.continues) {
        if (!job.any_written) {
            // The first segment fills in the start record already at index 0; later ones append a
            // skip record instead.
            rec_log_->at(0) = make_segment(LMX_SEG_START, 0, y, 0, d, s->tag, rate, s->flags);
            rec_start_sample_ = y;
        } else {
            const uint64_t skipped = y > job.last_end_frame ? y - job.last_end_frame : 0;
            rec_log_->append(make_segment(LMX_SEG_SKIP, base, y, skipped, d, s->tag, rate, 0));
            // The skip record gives only the distance. Jumps, gaps and changed flags inside the
            // skipped stretch each get a record at the same file position.
            if (logged_between(LMX_SEG_JUMP, job.last_end_ring, segment.start)) {
                rec_log_->append(make_segment(LMX_SEG_JUMP, base, y, 0, d, s->tag, rate, 0));
            }
            if (logged_between(LMX_SEG_GAP, job.last_end_ring, segment.start)) {
                rec_log_->append(make_segment(LMX_SEG_GAP, base, y, 0, d, s->tag, rate, 0));
            }
            if (s->flags != job.last_seg_flags) {
                rec_log_->append(make_segment(LMX_SEG_FLAGS, base, y, 0, d, s->tag, rate, s->flags));
            }
        }
    }

    std::vector<lmx_segment> records;
    const uint32_t start_flags = segment.continues ? job.last_seg_flags : s->flags;
    auto add_event = [&](const StreamEvent& e) {
        // A continuing segment has no start or skip record, so an event exactly on the seam is
        // added here directly at the segment's first file frame.
        if (segment.continues && e.ring == segment.start &&
            (e.kind == LMX_SEG_GAP || e.kind == LMX_SEG_JUMP || e.kind == LMX_SEG_RECONFIGURE)) {
            records.push_back(make_segment(e.kind, base, e.stream / fb, e.count, e.stamp, e.tag, e.rate, e.flags));
        } else if (auto r = translate(e, segment.start, segment.end, start_flags, fb, ticks_per_second_)) {
            r->file_sample += base;
            records.push_back(*r);
        }
    };
    for (uint64_t i = events_.oldest(); i < events_.count(); ++i) add_event(events_.at(i));
    // An open run isn't in events_ yet, so its part up to now is added separately and the run
    // itself stays open.
    if (clip_.open) add_event(clip_run_event());
    for (const lmx_shm_trigger_event& event : segment.events) {
        uint64_t p = ring_pos_of(uint64_t{fb} * event.start, ring_ ? ring_->written() : segment.end);
        // Happens when a stop shortened the segment before the trigger's own position; the event
        // is counted as dropped.
        if (p >= segment.end) {
            add_dropped(1);
            continue;
        }
        // A trigger lying in frames written by the previous segment is placed at the start of this
        // one.
        p = std::max(p, segment.start);
        const SegmentMark* at = mark_for_ring_pos(p);
        records.push_back(make_segment(LMX_SEG_TRIGGER, (p - segment.start) / fb + base, event.start,
                                       event.end > event.start ? event.end - event.start : 0,
                                       static_cast<int64_t>(event.ticks), at ? at->tag : s->tag, rate, event.kind,
                                       std::bit_cast<uint32_t>(event.peak_dbfs)));
    }
    // Triggers were added after the stream events, so the list must be ordered by file position.
    // The stable sort keeps stream events ahead of triggers at the same frame.
    std::stable_sort(records.begin(), records.end(),
                     [](const lmx_segment& x, const lmx_segment& y) { return x.file_sample < y.file_sample; });
    for (const lmx_segment& r : records) rec_log_->append(r);
}

// Ends the recording with the file cut to its finished segments. The file is closed even if the
// flush or cut failed, and all file work is done before mutex_ is taken.
void Recorder::finish_triggered(RecordJob& job, int32_t reason, std::string message) {
    const int32_t flushed = job.file.flush();
    const int32_t cut = flushed != 0 ? flushed : job.file.cut_to(job.file_length);
    const int32_t closed = job.file.close();
    // An earlier failure keeps its own reason and message; otherwise an error from the flush, cut
    // or close turns the ending into an I/O failure.
    const bool failed_before = reason == LMX_REC_END_IO_FAILURE || reason == LMX_REC_END_LAPPED;
    if (!failed_before && (cut != 0 || closed != 0)) {
        reason = LMX_REC_END_IO_FAILURE;
        message = platform::error_text(cut != 0 ? cut : closed);
    }
    const bool failed = reason == LMX_REC_END_IO_FAILURE || reason == LMX_REC_END_LAPPED;
    // Declared before the lock so that, if this is the last reference, the ring is freed after the
    // mutex is released.
    std::shared_ptr<HistoryRing> released;
    std::lock_guard<std::mutex> hold(mutex_);
    released = std::move(job.ring);
    job.current.reset();
    job.pending.clear();
    // Lifts the limit in writer_room, as no ring bytes are needed any more.
    job.written_up_to.store(kNoPosition, std::memory_order_release);
    rec_end_reason_ = reason;
    if (failed) rec_message_ = std::move(message);
    rec_bytes_ = job.file_length;
    rec_state_ = failed ? LMX_REC_FAILED : LMX_REC_FINISHED;
}

}  // namespace lmx
