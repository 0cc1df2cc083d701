// The recorder's host side: starting and stopping recordings, save-last,
// status and the segment logs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "api/call_frame.h"
#include "api/fault_table.h"
#include "platform/platform.h"
#include "recording/path_check.h"
#include "recording/recorder.h"
#include "shm/shm_publisher.h"

namespace lmx {
namespace {

int32_t open_failed(int32_t error) {
    return set_last_error(LMX_ERR_NOMEM, platform::error_text(error != 0 ? error : 5).c_str());
}

// Clamps instead of wrapping, so a count of 2^32 + 1 is reported as UINT32_MAX and not as 1.
uint32_t saturated(uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)); }

}  // namespace

void copy_status_message(char (&field)[160], const std::string& text) {
    // The cut moves back while the first byte left out is a continuation byte. In a 200-byte text
    // with a three-byte character at 158 to 160, n starts at 159, steps back to 158 and drops that
    // character whole.
    std::size_t n = std::min<std::size_t>(text.size(), sizeof field - 1);
    while (n > 0 && n < text.size() && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof field - n);
}

// Tests the state under the mutex, releases it for the slow work (writer start, allocation, file
// creation), then takes it again to fill and publish the job. on_block needs the same mutex, so
// the file system must not be called while it is held.
int32_t Recorder::record_start(const char* path, const StartInfo& info, std::optional<EachTrigger> each) {
    if (!names_a_file(path)) return set_last_error(LMX_ERR_INVALID, "record start: the path must name a file, in UTF-8");
    uint32_t log_capacity = kLogCapacity;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (rec_state_ == LMX_REC_RECORDING) return set_last_error(LMX_ERR_STATE, "record start: a recording is under way");
        if (rec_state_ == LMX_REC_STOPPING) {
            return set_last_error(LMX_ERR_TIMEOUT, "record start: the last recording is still being written");
        }
        if (info.refusal != nullptr) return set_last_error(LMX_ERR_UNAVAILABLE, info.refusal);
        if (!ring_) return set_last_error(LMX_ERR_NOMEM, "record start: no history ring (out of memory at the stream's start)");
    }
    if (const int32_t code = start_writer("record start"); code != LMX_OK) return code;
    if (const uint32_t armed = fault_take(FaultSite::segment_log_cap); armed != 0) log_capacity = armed;

    std::shared_ptr<RecordJob> job;
    std::unique_ptr<RecordingLog> log;
    try {
        job = std::make_shared<RecordJob>();
        job->path = path;
        std::lock_guard<std::mutex> hold(mutex_);
        // A log of another size is built aside and swapped in only once the file exists, so a
        // start that fails before then leaves the previous recording's log readable.
        if (rec_log_->capacity() != log_capacity) {
            log = std::make_unique<RecordingLog>();
            log->resize(log_capacity);
        }
    } catch (const std::bad_alloc&) {
        return set_last_error(LMX_ERR_NOMEM, "record start: out of memory");
    }
    // Comes after the allocations above, so running out of memory there leaves no empty file
    // behind.
    if (const int32_t error = job->file.create_new(path); error != 0) return open_failed(error);

    std::lock_guard<std::mutex> hold(mutex_);
    if (log) rec_log_ = std::move(log);
    rec_log_->clear();
    RecordJob& j = *job;
    j.ring = ring_;
    // The recording begins at the ring's present end; bytes already held are not part of it.
    j.ring_start = j.ring_cursor = ring_->written();
    j.stream_start = std::max(last_end_, info.not_before);
    j.rate_hz = rate_hz_;
    j.frame_bytes = frame_bytes_;
    j.start_flags = info.flags;
    if (each) {
        j.triggered = true;
        j.event_source = mapping_.base();
        // Seconds become whole frames: 0.5 s at 2,000,000 frames per second is 1,000,000.
        j.pre_frames = static_cast<uint64_t>(nearest(each->pre_s * rate_hz_));
        j.post_frames = static_cast<uint64_t>(nearest(each->post_s * rate_hz_));
        const uint64_t frames = ring_->capacity() / frame_bytes_;
        const uint64_t quarter = static_cast<uint64_t>(nearest(0.25 * rate_hz_));
        // Half of what the ring holds beyond a quarter second, and at least 1. A 1 GiB ring of
        // 2-byte frames has 536,870,912 frames; at 20 MHz the quarter is 5,000,000, which leaves a
        // limit of 265,935,456.
        j.max_segment_frames = std::max<uint64_t>(1, (frames > quarter ? frames - quarter : 0) / 2);
        // Starts at the mapping's present trigger_events value, so events counted before this
        // recording are passed over.
        j.next_event = mapped_word(mapping_.header().trigger_events).load(std::memory_order_acquire);
    } else {
        j.pending_start = true;
    }
    // Stream positions count bytes and log records count frames, hence the division: byte 4000
    // with 2-byte frames is sample 2000. The log was cleared above, so this is its first record.
    rec_log_->append(make_segment(LMX_SEG_START, 0, j.stream_start / frame_bytes_, 0, info.stamp_of(j.stream_start),
                                  info.tag, rate_hz_, info.flags));
    // The job object itself does not move, so j stays valid below.
    rec_job_ = std::move(job);
    rec_state_ = LMX_REC_RECORDING;
    rec_end_reason_ = 0;
    rec_message_.clear();
    rec_bytes_ = 0;
    dropped_events_ = 0;
    rec_start_sample_ = j.stream_start / frame_bytes_;
    platform::bump_and_wake(wake_);
    return LMX_OK;
}

// Only asks for the stop: the state becomes STOPPING and the call returns without waiting for the
// file. record_start answers with a timeout error for as long as that state lasts.
int32_t Recorder::record_stop() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!rec_job_ || rec_state_ != LMX_REC_RECORDING) {
        return set_last_error(LMX_ERR_UNAVAILABLE, "record stop: no recording is under way");
    }
    stop_recording(LMX_REC_END_HOST);
    return LMX_OK;
}

void Recorder::stop_recording(int32_t reason) {
    if (!rec_job_ || rec_state_ != LMX_REC_RECORDING) return;
    RecordJob& job = *rec_job_;
    // A clip run still open is not in the event log yet, so a continuous recording would end
    // without a record of it.
    if (!job.triggered && clip_.open) {
        if (auto r = translate(clip_run_event(), job.ring_start, kNoPosition, job.start_flags, frame_bytes_, ticks_per_second_)) {
            rec_log_->append(*r);
        }
    }
    // The order matters: stopping() tests stop_ring_pos with acquire, so a writer that sees it set
    // also sees the reason and the stream position stored before it. Storing stop_ring_pos first
    // would let the writer finish with stale values.
    job.stop_reason = reason;
    job.stop_stream_pos.store(last_end_, std::memory_order_release);
    job.stop_ring_pos.store(job.ring->written(), std::memory_order_release);
    rec_state_ = LMX_REC_STOPPING;
    platform::bump_and_wake(wake_);
}

// The marks and events are copied into the job because the recorder's own logs go on changing
// while the writer works on the file.
void Recorder::plan_save(SaveJob& job, const SaveRange& range) {
    job.start = job.cursor = range.start;
    job.end = range.end;
    job.oldest = range.oldest;
    job.cut_short = range.cut_short;
    std::vector<SegmentMark> marks;
    const uint64_t n = kept_marks();
    uint64_t first = mark_count_ - n;
    // Finds the last kept mark at or before the start, which gives the first saved byte its stream
    // position. With marks at 0, 500 and 900 and a range of 600 to 1000, the marks at 500 and 900
    // are copied. When no mark lies that early, the oldest kept one serves.
    for (uint64_t i = mark_count_ - n; i < mark_count_; ++i) {
        if (mark_at(i).ring_pos <= range.start) first = i;
    }
    for (uint64_t i = first; i < mark_count_; ++i) {
        // The first mark is taken whatever its position, since build_save_log needs at least one.
        if (i == first || mark_at(i).ring_pos < range.end) marks.push_back(mark_at(i));
    }
    std::vector<StreamEvent> events;
    for (uint64_t i = events_.oldest(); i < events_.count(); ++i) {
        const StreamEvent& e = events_.at(i);
        // Both ranges are half-open, so an event that ends exactly at the start of the save is
        // left out.
        if (e.ring < range.end && e.ring_end(frame_bytes_) > range.start) events.push_back(e);
    }
    // The open clip run is not among the logged events, so it is added by hand.
    if (clip_.open && clip_.first < range.end) {
        events.push_back(clip_run_event());
    }
    job.marks = std::move(marks);
    job.events = std::move(events);
}

// The stretch is selected twice: once before the file is created, so that a hopeless request
// leaves no file, and again under the second lock, because the ring may have moved on in between.
// Only the second selection is used.
int32_t Recorder::save_last(const char* path, double seconds, uint64_t moment_pos, bool wait) {
    if (!names_a_file(path)) return set_last_error(LMX_ERR_INVALID, "save last: the path must name a file, in UTF-8");
    if (!(std::isfinite(seconds) && seconds > 0.0)) {
        return set_last_error(LMX_ERR_INVALID, "save last: seconds must be finite and > 0");
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!has_streamed_) return set_last_error(LMX_ERR_UNAVAILABLE, "Nothing to save yet: press Run first.");
        if (swept_) {
            return set_last_error(LMX_ERR_UNAVAILABLE,
                                  "Save last keeps real-time samples: the swept stream feeds no history.");
        }
        if (!ring_) return set_last_error(LMX_ERR_NOMEM, "save last: no history ring (out of memory at the stream's start)");
        if (held_bytes() == 0) {
            return set_last_error(LMX_ERR_UNAVAILABLE, "Save last is off: turn it on in Settings \xE2\x96\xB8 Recording.");
        }
        if (mark_count_ == 0 || ring_->written() == start_ring_pos_) {
            return set_last_error(LMX_ERR_UNAVAILABLE, "Nothing to save yet: press Run first.");
        }
        if (save_state_ == LMX_SAVE_SAVING) return set_last_error(LMX_ERR_STATE, "save last: a save is under way");
        if (!select_save_range(seconds, moment_pos)) {
            return set_last_error(LMX_ERR_GONE, "save last: nothing of that moment is still held");
        }
    }
    if (const int32_t code = start_writer("save last"); code != LMX_OK) return code;
    std::shared_ptr<SaveJob> job;
    try {
        job = std::make_shared<SaveJob>();
        job->path = path;
    } catch (const std::bad_alloc&) {
        return set_last_error(LMX_ERR_NOMEM, "save last: out of memory");
    }
    if (const int32_t error = job->file.create_new(path); error != 0) return open_failed(error);
    auto discard_file = [&] {
        // Closed before removal, since Windows does not normally delete a file that is open.
        job->file.close();
        platform::remove_file(path);
    };

    std::lock_guard<std::mutex> hold(mutex_);
    const std::optional<SaveRange> range = select_save_range(seconds, moment_pos);
    if (!range) {
        discard_file();
        return set_last_error(LMX_ERR_GONE, "save last: nothing of that moment is still held");
    }
    SaveJob& j = *job;
    try {
        plan_save(j, *range);
    } catch (const std::bad_alloc&) {
        discard_file();
        return set_last_error(LMX_ERR_NOMEM, "save last: out of memory");
    }
    j.ring = ring_;
    j.rate_hz = rate_hz_;
    j.frame_bytes = frame_bytes_;
    // A quarter second in bytes: 500,000 frames at 2 MHz, or 1,000,000 bytes with 2-byte frames.
    j.quarter_bytes = frame_bytes_ * static_cast<uint64_t>(std::max<int64_t>(0, nearest(0.25 * rate_hz_)));
    j.seconds = seconds;
    j.moment_pos = moment_pos;
    const SegmentMark* m = mark_for_ring_pos(j.start);
    // Counts on from the mark: with ring position 1000 at stream position 5000, a start at 1400 is
    // stream byte 5400, or sample 2700 with 2-byte frames.
    save_start_sample_ = m ? (m->stream_pos + (j.start - m->ring_pos)) / frame_bytes_ : 0;
    // Waiting makes sense only while the stream runs and has not reached the moment; otherwise the
    // stretch selected above is final.
    if (wait && streaming_ && last_end_ < moment_pos) {
        j.waiting = true;
        const uint32_t armed_ms = fault_take(FaultSite::save_deadline);
        const int64_t ticks = armed_ms != 0
                                  ? nearest(armed_ms * 1e-3 * static_cast<double>(ticks_per_second_))
                                  : nearest((262144.0 / rate_hz_ + 0.25) * static_cast<double>(ticks_per_second_));
        j.deadline = platform::perf_counter() + ticks;
    }
    save_job_ = std::move(job);
    save_state_ = LMX_SAVE_SAVING;
    save_end_reason_ = 0;
    save_message_.clear();
    save_bytes_ = 0;
    // Until build_save_log fills it again, segments() returns 0 for the save's log.
    save_log_.clear();
    platform::bump_and_wake(wake_);
    return LMX_OK;
}

// Ends the wait of a running save and selects its stretch anew, since bytes have arrived after
// save_last made its first choice. Does nothing when no save is waiting.
void Recorder::end_save_wait(int32_t reason) {
    if (!save_job_ || save_state_ != LMX_SAVE_SAVING || !save_job_->waiting) return;
    SaveJob& job = *save_job_;
    job.waiting = false;
    // The reason is kept only when the stream ended short of the moment; once that is reached the
    // wait counts as fulfilled and 0 is stored.
    job.wait_reason = last_end_ < job.moment_pos ? reason : 0;
    // Positions of one ring mean nothing in another, so a ring replaced during the wait counts as
    // nothing held.
    const std::optional<SaveRange> range = ring_ == job.ring ? select_save_range(job.seconds, job.moment_pos) : std::nullopt;
    if (!range) {
        job.plan_error = 2;
        return;
    }
    try {
        plan_save(job, *range);
    } catch (const std::bad_alloc&) {
        job.plan_error = 1;
    }
    platform::bump_and_wake(wake_);
}

// Works from the job's copies, whose marks must not be empty. The last mark at or before the start
// supplies the tag, the flags and the base for the stream position and time.
void Recorder::build_save_log(SaveJob& job) {
    save_log_.clear();
    const uint32_t fb = job.frame_bytes;
    const SegmentMark* m = &job.marks.front();
    for (const SegmentMark& mark : job.marks) {
        if (mark.ring_pos <= job.start) m = &mark;
    }
    // The min keeps the unsigned difference at 0 when even the first mark lies after the start.
    const uint64_t into = job.start - std::min(job.start, m->ring_pos);
    const uint64_t stream_sample = (m->stream_pos + into) / fb;
    save_log_.push_back(make_segment(LMX_SEG_START, 0, stream_sample, 0,
                                     stamp_after(m->stamp, into, fb, ticks_per_second_, job.rate_hz), m->tag,
                                     job.rate_hz, m->flags));
    for (const StreamEvent& e : job.events) {
        // An event for which translate returns nothing gets no record.
        if (auto r = translate(e, job.start, job.end, m->flags, fb, ticks_per_second_)) save_log_.push_back(*r);
    }
    save_bytes_ = 0;
    save_start_sample_ = stream_sample;
}

int32_t Recorder::status(lmx_record_status& out) {
    if (out.struct_size != static_cast<int32_t>(sizeof(lmx_record_status))) {
        return set_last_error(LMX_ERR_INVALID,
                              "record status: struct_size is not sizeof(lmx_record_status) of this library");
    }
    std::lock_guard<std::mutex> hold(mutex_);
    out.state = rec_state_;
    out.bytes = rec_bytes_;
    out.start_sample = rec_start_sample_;
    out.segments = saturated(rec_log_->total());
    out.end_reason = rec_end_reason_;
    // One message field serves both jobs: the save's message shows only while the recording has
    // none.
    copy_status_message(out.message, rec_message_.empty() ? save_message_ : rec_message_);
    out.save_state = save_state_;
    out.dropped = dropped_events_;
    out.save_bytes = save_bytes_;
    out.save_start_sample = save_start_sample_;
    out.save_segments = saturated(save_log_.size());
    out.save_end_reason = save_end_reason_;
    const uint64_t held = held_bytes();
    // The test for 0 also keeps the division away from a rate and frame size that are still 0
    // before the first stream.
    out.history_s = held == 0 ? 0.0 : static_cast<double>(held) / frame_bytes_ / rate_hz_;
    out.ring_bytes = ring_ ? ring_->capacity() : 0;
    out.backlog = 0;
    if (rec_job_ && !rec_job_->triggered && (rec_state_ == LMX_REC_RECORDING || rec_state_ == LMX_REC_STOPPING)) {
        const RecordJob& job = *rec_job_;
        // Without a stop, stop_ring_pos is UINT64_MAX and the min yields written(); after one,
        // bytes appended later are not owed. With ring_start 1000, 300 bytes done and 1500
        // written, the backlog is 200.
        const uint64_t owed = std::min(job.ring->written(), job.stop_ring_pos.load(std::memory_order_acquire));
        const uint64_t done = job.ring_start + rec_bytes_;
        out.backlog = owed > done ? owed - done : 0;
    }
    return LMX_OK;
}

// Copies records from number `first` on and returns how many; 0 means there are none that far yet,
// so a host can poll with the next number it lacks.
int32_t Recorder::segments(int32_t which, uint32_t first, void* out, uint32_t room) {
    // The cast turns a negative value into a large one, so one comparison refuses both ends.
    if (static_cast<uint32_t>(which) > 1) {
        return set_last_error(LMX_ERR_INVALID,
                              "record segments: which must be 0 (the recording's) or 1 (the last save's)");
    }
    if (out == nullptr && room > 0) return set_last_error(LMX_ERR_NULL, "record segments: null output");
    auto* records = static_cast<lmx_segment*>(out);
    std::lock_guard<std::mutex> hold(mutex_);
    if (which == LMX_SEGMENTS_SAVE) {
        const uint64_t n = save_log_.size();
        if (first >= n) return 0;
        // Also bounded by INT32_MAX because the count is returned as an int32_t. With 10 records,
        // first 7 and room 5, the count is 3.
        const auto count = static_cast<uint32_t>(std::min<uint64_t>({room, n - first, INT32_MAX}));
        std::copy_n(save_log_.begin() + first, count, records);
        return static_cast<int32_t>(count);
    }
    const RecordingLog& log = *rec_log_;
    const uint64_t total = log.total();
    if (first >= total) return 0;
    // Unlike the save's log, this one drops its oldest records when full, so a late reader gets an
    // error instead of a silent gap.
    if (first < log.oldest()) {
        return set_last_error_f<160>(
            LMX_ERR_OVERWRITTEN,
            "record segments: the recording's segments before %llu were overwritten (its log keeps the newest %llu): "
            "read it as it grows",
            static_cast<unsigned long long>(log.oldest()), static_cast<unsigned long long>(log.capacity()));
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>({room, total - first, INT32_MAX}));
    for (uint32_t i = 0; i < count; ++i) records[i] = log.at(first + i);
    return static_cast<int32_t>(count);
}

}  // namespace lmx
