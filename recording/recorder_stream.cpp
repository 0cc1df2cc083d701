// The recorder's stream side: ring sizing at each start, chain changes, the
// per-block copy with its marks, events and clip runs, and the position
// arithmetic the jobs use.
#include <algorithm>
#include <bit>
#include <cmath>

#include "api/call_frame.h"
#include "platform/platform.h"
#include "recording/clip_scan_kernels.h"
#include "recording/recorder.h"
#include "shm/shm_publisher.h"

namespace lmx {

// Feeds captured blocks into the history ring and keeps the bookkeeping that ties ring bytes to
// stream positions. stream_begin sizes the ring and resets the per-stream state, on_block copies
// each block and logs what happened around it, and stream_change and stream_end end whatever can't
// outlive the change. Ring positions count bytes ever written, while stream positions can jump, so
// segment marks record where the two line up and ring_pos_of and mark_for_ring_pos search them.
// Events go to events_ and, for an untriggered recording, straight into its log. Nearly all of
// this state is guarded by mutex_, and the private helpers rely on their callers holding it.
Recorder::Recorder(int64_t ticks_per_second, ShmPublisher& mapping)
    : ticks_per_second_(ticks_per_second), mapping_(mapping) {}

uint64_t Recorder::tag_in_force() const { return mapped_word(mapping_.header().tag).load(std::memory_order_acquire); }

int32_t Recorder::set_history(double seconds) {
    // The test is written as a negated range so that NaN, which fails both comparisons, is
    // rejected too.
    if (!(seconds >= 0.0 && seconds <= 60.0)) {
        return set_last_error(LMX_ERR_INVALID, "set_history: seconds must be finite, 0 to 60");
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // Takes effect at the next stream_begin, which snapshots it into start_history_seconds_ for
    // the running stream.
    history_seconds_ = seconds;
    return LMX_OK;
}

void Recorder::set_history_cap(uint64_t cap) {
    std::lock_guard<std::mutex> hold(mutex_);
    history_cap_ = cap == 0 ? kDefaultHistoryCap : cap;
}

uint64_t Recorder::ring_id() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ring_ ? ring_->id() : 0;
}

void Recorder::history_cost(uint64_t& ticks, uint64_t& bytes) const {
    // Two relaxed loads: a block finishing in between can show up in one total and not in the
    // other.
    ticks = feed_ticks_.load(std::memory_order_relaxed);
    bytes = feed_bytes_.load(std::memory_order_relaxed);
}

void Recorder::stream_begin(double rate_hz, uint32_t frame_bytes) {
    // A replaced ring is freed after the mutex is released (its release may be delayed).
    std::shared_ptr<HistoryRing> released;
    std::lock_guard<std::mutex> hold(mutex_);
    const uint64_t b = frame_bytes;
    // Two extra seconds are held beyond the history. At 100000 Hz with 2-byte frames and 10 s of
    // history this asks for 12 s, or 2400000 bytes.
    uint64_t want = static_cast<uint64_t>(std::max<int64_t>(0, nearest((history_seconds_ + 2.0) * rate_hz))) * b;
    // The cap is rounded down to whole frames, so frame_bytes must not be zero. The minimum on the
    // next line is applied last and wins over a smaller cap.
    want = std::min(want, history_cap_ / b * b);
    want = std::max(want, b * kMinRingFrames);
    // The ring is reused only when its size fits and nobody else holds it. A recording job may
    // still be reading the old one, and new blocks must not overwrite that.
    if (!ring_ || ring_->capacity() != want || ring_.use_count() != 1) {
        released = std::move(ring_);
        ring_ = HistoryRing::make(want, ++ring_counter_);
    }
    has_streamed_ = streaming_ = true;
    swept_ = false;
    rate_hz_ = start_rate_hz_ = rate_hz;
    frame_bytes_ = frame_bytes;
    start_history_seconds_ = history_seconds_;
    // A reused ring keeps counting from the previous stream, so everything below this position
    // belongs to older input and must not be mapped.
    start_ring_pos_ = ring_ ? ring_->written() : 0;
    last_end_ = max_gap_seen_ = 0;
    last_flags_ = 0;
    pending_jump_ = pending_reconfigure_ = false;
    clip_.open = false;
    empty_event_log();
}

void Recorder::empty_event_log() {
    events_.clear();
    mark_count_ = 0;
}

void Recorder::stream_change(int32_t kind, double rate_hz, uint32_t frame_bytes, bool swept) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Kind 0 updates only the swept flag; jobs, marks and the event log stay as they are.
    if (kind == 0) {
        swept_ = swept;
        return;
    }
    if (swept) {
        stop_recording(LMX_REC_END_STREAM_CHANGED);
        end_save_wait(LMX_SAVE_END_STREAM_CHANGED);
        clip_.open = false;
        swept_ = true;
        return;
    }
    // Rates are compared with the one the stream started at, not the latest, so repeated small
    // steps can't creep away unnoticed. For a start rate of 1000000 Hz, a difference above 1000 Hz
    // counts as a change.
    const bool changed = swept_ || frame_bytes != frame_bytes_ || std::fabs(rate_hz - start_rate_hz_) > 0.001 * start_rate_hz_;
    // A recording can begin after a small rate step, so its own rate is checked as well as the
    // stream's start rate.
    if (rec_job_ && rec_state_ == LMX_REC_RECORDING &&
        (changed || std::fabs(rate_hz - rec_job_->rate_hz) > 0.001 * rec_job_->rate_hz)) {
        stop_recording(LMX_REC_END_STREAM_CHANGED);
    }
    if (changed) {
        end_save_wait(LMX_SAVE_END_STREAM_CHANGED);
        start_rate_hz_ = rate_hz_ = rate_hz;
        frame_bytes_ = frame_bytes;
        swept_ = false;
        // The ring itself is kept. Moving the start to the write position and emptying the marks
        // puts the earlier bytes, with their other layout or rate, out of reach.
        start_ring_pos_ = ring_ ? ring_->written() : 0;
        pending_jump_ = pending_reconfigure_ = false;
        clip_.open = false;
        empty_event_log();
        return;
    }
    if (kind == 2) {
        end_save_wait(LMX_SAVE_END_STREAM_CHANGED);
        // The jump is only noted here, since its ring position and stamp come from the next block
        // that on_block receives.
        pending_jump_ = true;
    } else {
        pending_reconfigure_ = true;
    }
    rate_hz_ = rate_hz;
}

void Recorder::stream_end(const std::function<void()>& flush) {
    // The input the engine took before the stop still belongs to a running
    // recording: the flush (which never overtakes the recording's writer)
    // runs before the recording stops.
    flush();
    // Locked only after the flush returns: on_block takes the same non-recursive mutex, so blocks
    // delivered during the flush could not get in otherwise.
    std::lock_guard<std::mutex> hold(mutex_);
    stop_recording(LMX_REC_END_STREAM_STOPPED);
    if (!swept_) close_clip_run();
    end_save_wait(LMX_SAVE_END_MOMENT_MISSED);
    streaming_ = false;
}

uint64_t Recorder::one_second_bytes() const {
    // Rounding to whole frames before multiplying keeps the result a multiple of the frame size.
    return static_cast<uint64_t>(std::max<int64_t>(0, nearest(rate_hz_))) * frame_bytes_;
}

StreamEvent Recorder::block_event(uint32_t kind, uint64_t ring_pos, const HistoryBlock& block) const {
    StreamEvent e;
    e.kind = kind;
    e.ring = ring_pos;
    e.stream = block.position;
    e.stamp = block.stamp;
    e.tag = block.tag;
    e.rate = rate_hz_;
    return e;
}

void Recorder::write_mark(uint64_t ring_pos, const HistoryBlock& block) {
    // marks_ is circular and mark_count_ never wraps with it, so the newest mark overwrites the
    // one kMarks before it. A mark's offset between ring and stream holds until the next mark.
    marks_[mark_count_ % kMarks] = SegmentMark{ring_pos, block.position, block.tag, block.flags, block.stamp};
    ++mark_count_;
}

void Recorder::append_event(const StreamEvent& e) {
    // A clip run must not span another event, so an open run is logged first. The nested call
    // carries kind LMX_SEG_CLIP and therefore doesn't come back here.
    if (e.kind != LMX_SEG_CLIP) close_clip_run();
    // Jumps also set last_gap_ring, so a gap reported at the very position of a jump or of the
    // previous gap is dropped. This lets on_block and log_gaps both report a gap at a block's
    // start.
    if (e.kind == LMX_SEG_GAP && events_.has_last_gap && events_.last_gap_ring == e.ring) return;
    if (e.kind == LMX_SEG_GAP || e.kind == LMX_SEG_JUMP) {
        events_.has_last_gap = true;
        events_.last_gap_ring = e.ring;
    }
    events_.store(e, frame_bytes_);
    // A triggered recording is left out because its place in the file isn't known yet;
    // append_segment_records picks its events from events_ once a segment is complete.
    if (rec_job_ && !rec_job_->triggered && rec_state_ == LMX_REC_RECORDING) {
        const RecordJob& job = *rec_job_;
        if (auto r = translate(e, job.ring_start, kNoPosition, job.start_flags, frame_bytes_, ticks_per_second_)) {
            rec_log_->append(*r);
        }
    }
}

StreamEvent Recorder::clip_run_event() const {
    StreamEvent e;
    e.kind = LMX_SEG_CLIP;
    e.ring = clip_.first;
    e.stream = clip_.stream;
    // Both ends are frame starts and both count: first 1000 and last 1012 with 4-byte frames give
    // 4 frames, including unclipped ones in between.
    e.count = (clip_.last - clip_.first) / frame_bytes_ + 1;
    e.stamp = clip_.stamp;
    e.tag = clip_.tag;
    e.rate = rate_hz_;
    return e;
}

void Recorder::close_clip_run() {
    if (!clip_.open) return;
    clip_.open = false;
    append_event(clip_run_event());
}

// Extends or starts a clip run from one group of up to 32 bytes, where mask bit i stands for the
// byte at offset + i. The mask must not be zero, or the bit arithmetic for the last byte would
// wrap. With offset 64 and mask 0x30 the clipped bytes are 68 to 69, each then rounded down to its
// frame's start.
void Recorder::clipped_group(const HistoryBlock& block, uint64_t pos0, uint64_t offset, uint32_t mask) {
    // Ring position of the frame holding the byte at block offset o.
    auto frame_ring_pos = [&](uint64_t o) {
        const uint64_t into_frame = (block.position + o) % frame_bytes_;
        // A block may begin in the middle of a frame. The start of that frame lies before the
        // block, so the position is held at pos0.
        return pos0 + (o >= into_frame ? o - into_frame : 0);
    };
    const uint64_t first = frame_ring_pos(offset + static_cast<uint64_t>(std::countr_zero(mask)));
    const uint64_t last = frame_ring_pos(offset + 31 - static_cast<uint64_t>(std::countl_zero(mask)));
    // Clipping less than a second after the last clipped frame joins the same run, which keeps a
    // steadily overloaded input from flooding the log.
    if (clip_.open && first - clip_.last >= one_second_bytes()) close_clip_run();
    if (!clip_.open) {
        clip_.open = true;
        clip_.first = first;
        clip_.stream = block.position + (first - pos0);
        clip_.tag = block.tag;
        clip_.stamp = stamp_after(block.stamp, first - pos0, frame_bytes_, ticks_per_second_, rate_hz_);
    }
    clip_.last = last;
}

void Recorder::scan_clips(const HistoryBlock& block, uint64_t pos0, uint64_t from, uint64_t to) {
    const int8_t* bytes = block.bytes + from;
    const uint64_t n = to - from;
    const uint64_t groups = n / 32;
    for (uint64_t g = 0;;) {
        const clip_kernels::ClipGroup found = clip_kernels::next_clipped_group(bytes, groups, g);
        if (found.index == groups) break;
        clipped_group(block, pos0, from + found.index * 32, found.mask);
        g = found.index + 1;
    }
    // The bytes left after the full groups are handled apart: 100 bytes make 3 groups and a tail
    // of 4.
    if (const uint32_t tail = clip_kernels::clip_mask(bytes + groups * 32, n % 32); tail != 0) {
        clipped_group(block, pos0, from + groups * 32, tail);
    }
}

// Logs the block's gaps in stream order and scans for clipping piece by piece between them, so a
// gap closes the run before it. For a block at 1000 with length 400 and gaps 1300, 900 and 1500,
// it logs 1000 and 1300 and scans offsets 0 to 300 and 300 to 400.
void Recorder::log_gaps(const HistoryBlock& block, uint64_t pos0, const GapList& gaps, bool clipped) {
    const uint64_t end = block.position + block.length;
    uint64_t inside[GapList::kCapacity];
    uint32_t n = 0;
    for (uint32_t i = 0; i < gaps.count; ++i) {
        // Gaps from before the block are moved to its start, and those at or past its end are
        // skipped.
        if (gaps.positions[i] < end) inside[n++] = std::max(gaps.positions[i], block.position);
    }
    std::sort(inside, inside + n);
    uint64_t prev = block.position;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t g = inside[i];
        if (clipped) scan_clips(block, pos0, prev - block.position, g - block.position);
        StreamEvent e = block_event(LMX_SEG_GAP, pos0 + (g - block.position), block);
        e.stream = g;
        e.stamp = stamp_after(block.stamp, g - block.position, frame_bytes_, ticks_per_second_, rate_hz_);
        append_event(e);
        prev = g;
    }
    if (clipped) scan_clips(block, pos0, prev - block.position, block.length);
}

void Recorder::on_block(const HistoryBlock& block, const GapList& gaps) {
    const int64_t t0 = platform::perf_counter();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const uint64_t end = block.position + block.length;
        if (ring_ && !swept_ && frame_bytes_ != 0) {
            HistoryRing& ring = *ring_;
            const uint64_t pos0 = ring.written();
            // A recording waiting for its first block learns its true stream position and stamp
            // here, and the start record already in its log is patched to match.
            if (rec_job_ && rec_state_ == LMX_REC_RECORDING && rec_job_->pending_start && rec_job_->ring_start == pos0) {
                RecordJob& job = *rec_job_;
                job.pending_start = false;
                job.stream_start = block.position;
                rec_start_sample_ = block.position / frame_bytes_;
                lmx_segment& first = rec_log_->at(0);
                first.stream_sample = rec_start_sample_;
                first.ticks = block.stamp;
            }
            // The first block of a stream only sets the mapping. There is nothing before it to
            // differ from, so no event is logged and pending flags are simply cleared below.
            if (mark_count_ == 0) {
                write_mark(pos0, block);
                last_flags_ = block.flags;
            } else {
                if (pending_jump_ || block.position != last_end_) {
                    StreamEvent e = block_event(LMX_SEG_JUMP, pos0, block);
                    // Only a forward jump has a count of missing frames: from 4000 to 4400 with
                    // 4-byte frames it is 100.
                    if (block.position > last_end_) e.count = (block.position - last_end_) / frame_bytes_;
                    append_event(e);
                    write_mark(pos0, block);
                }
                if (pending_reconfigure_) {
                    append_event(block_event(LMX_SEG_RECONFIGURE, pos0, block));
                    write_mark(pos0, block);
                }
                if (block.flags != last_flags_) {
                    last_flags_ = block.flags;
                    StreamEvent e = block_event(LMX_SEG_FLAGS, pos0, block);
                    e.flags = block.flags;
                    append_event(e);
                    write_mark(pos0, block);
                }
            }
            pending_jump_ = pending_reconfigure_ = false;
            // gap_through acts as a high-water mark: only a value above the highest seen in this
            // stream logs a gap at the block's start.
            if (gaps.gap_through > max_gap_seen_) {
                max_gap_seen_ = gaps.gap_through;
                append_event(block_event(LMX_SEG_GAP, pos0, block));
            }
            // The copy tells whether the block holds a clipped byte; only then is it scanned.
            const bool clipped = ring.append(block.bytes, block.length);
            log_gaps(block, pos0, gaps, clipped);
            // Without this check a run would stay open, and out of the log, until the next
            // clipping or event.
            if (clip_.open && pos0 + block.length - clip_.last >= one_second_bytes()) close_clip_run();
            // The writer is woken only when the ring position crosses a multiple of 1 MiB, not for
            // each block. From 1048000, a block of 1000 bytes passes 1048576 and wakes it.
            if ((pos0 >> 20) != ((pos0 + block.length) >> 20)) platform::bump_and_wake(wake_);
        }
        // Tracked even while nothing is copied, because waiting saves compare against it.
        last_end_ = end;
        if (save_job_ && save_state_ == LMX_SAVE_SAVING && save_job_->waiting && end >= save_job_->moment_pos) {
            platform::bump_and_wake(wake_);
        }
    }
    // The time was started before the lock, so it includes waiting for the mutex.
    feed_ticks_.fetch_add(static_cast<uint64_t>(platform::perf_counter() - t0), std::memory_order_relaxed);
    feed_bytes_.fetch_add(block.length, std::memory_order_relaxed);
}

uint64_t Recorder::held_bytes() const {
    if (!ring_ || swept_ || frame_bytes_ == 0 || start_history_seconds_ <= 0.0) return 0;
    // Two seconds of the ring are kept out of the promise, matching the extra that stream_begin
    // adds, so the oldest promised bytes aren't the next to be overwritten.
    const uint64_t margin = frame_bytes_ * static_cast<uint64_t>(std::max<int64_t>(0, nearest(2.0 * rate_hz_)));
    const uint64_t room = ring_->capacity() > margin ? ring_->capacity() - margin : 0;
    const uint64_t history =
        frame_bytes_ * static_cast<uint64_t>(std::max<int64_t>(0, nearest(start_history_seconds_ * rate_hz_)));
    return std::min(room, history);
}

// Searches from the newest mark back, so after a backward jump the latest pass over a stream
// position wins. A position lost in a jump maps to the next mark: with marks at ring 0, stream
// 1000 and ring 500, stream 2000, stream 1200 gives 200 and stream 1800 gives 500. Positions older
// than the kept marks give the oldest mark's ring position.
uint64_t Recorder::ring_pos_of(uint64_t stream_pos, uint64_t clamp) const {
    const uint64_t n = kept_marks();
    if (n == 0) return clamp;
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t index = mark_count_ - 1 - k;
        const SegmentMark& m = mark_at(index);
        if (m.stream_pos <= stream_pos) {
            const uint64_t limit = k == 0 ? clamp : mark_at(index + 1).ring_pos;
            return std::min(m.ring_pos + (stream_pos - m.stream_pos), limit);
        }
    }
    return mark_at(mark_count_ - n).ring_pos;
}

// The pointer refers into the circular mark array, so use it only while mutex_ is held; a later
// write_mark may overwrite the entry.
const SegmentMark* Recorder::mark_for_ring_pos(uint64_t ring_pos) const {
    const uint64_t n = kept_marks();
    if (n == 0) return nullptr;
    for (uint64_t k = 0; k < n; ++k) {
        const SegmentMark& m = mark_at(mark_count_ - 1 - k);
        if (m.ring_pos <= ring_pos) return &m;
    }
    return &mark_at(mark_count_ - n);
}

// Below this position the bytes may still be in the ring, but their stream position or their
// events are no longer known.
uint64_t Recorder::oldest_mapped_ring_pos() const {
    uint64_t q = std::max(start_ring_pos_, events_.lost_below());
    if (mark_count_ > kMarks) q = std::max(q, mark_at(mark_count_ - kMarks).ring_pos);
    return q;
}

std::optional<Recorder::SaveRange> Recorder::select_save_range(double seconds, uint64_t moment_pos) const {
    const uint64_t w = ring_->written();
    const uint64_t e = ring_pos_of(moment_pos, w);
    const uint64_t g = std::clamp(e, start_ring_pos_, w);
    const uint64_t asked = frame_bytes_ * static_cast<uint64_t>(std::max<int64_t>(0, nearest(seconds * rate_hz_)));
    const uint64_t want = std::min(held_bytes(), asked);
    const uint64_t q = oldest_mapped_ring_pos();
    const uint64_t r = std::max(g - std::min(g - start_ring_pos_, want), q);
    // While the stream runs, the oldest quarter second counts as gone already, since new blocks
    // overwrite it while the save is being read.
    const uint64_t margin =
        streaming_ ? frame_bytes_ * static_cast<uint64_t>(std::max<int64_t>(0, nearest(0.25 * rate_hz_))) : 0;
    const uint64_t capacity = ring_->capacity();
    // With 10000 bytes written, a capacity of 8000 and a margin of 1000, nothing below 3000 may be
    // read.
    const uint64_t safe = w + margin > capacity ? w + margin - capacity : 0;
    if (std::max(q, safe) >= g) return std::nullopt;
    // The last field tells that the start was moved up because the wanted bytes were overwritten
    // or about to be.
    return SaveRange{std::max(r, safe), g, q, r < safe};
}

// Tells how many bytes can still enter the ring before they reach data the recording has yet to
// write, or kNoPosition when nothing limits the feed. A recording on a replaced ring sets no
// limit, as new blocks no longer go there.
uint64_t Recorder::writer_room() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!ring_ || !rec_job_ || rec_job_->ring != ring_ ||
        (rec_state_ != LMX_REC_RECORDING && rec_state_ != LMX_REC_STOPPING)) {
        return kNoPosition;
    }
    const uint64_t w = ring_->written();
    uint64_t u = 0;
    if (rec_job_->triggered) {
        const uint64_t up_to = rec_job_->written_up_to.load(std::memory_order_acquire);
        if (up_to == kNoPosition) return kNoPosition;
        u = std::min(up_to, w);
    } else {
        u = rec_job_->ring_start + rec_bytes_;
    }
    // One chunk is held in reserve for the copy in progress. With capacity 1000, 300 bytes
    // unwritten and a chunk of 100, the room is 600.
    const uint64_t lag = w - u + kChunk;
    const uint64_t capacity = ring_->capacity();
    return lag >= capacity ? 0 : capacity - lag;
}

}  // namespace lmx
