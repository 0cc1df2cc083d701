// The recorder's writer thread: its loop, the chunk copy with overwrite
// detection, and the continuous-recording and save procedures with their
// finishing steps. Triggered recordings are in recorder_triggered.cpp.
#include <algorithm>
#include <new>

#include "api/call_frame.h"
#include "api/fault_table.h"
#include "platform/platform.h"
#include "recording/recorder.h"

namespace lmx {
namespace {

// One thread moves stream bytes from the history ring through a private buffer into files, serving
// at most one recording and one save per pass. Each pass takes the current jobs under the mutex
// and runs one bounded step of each. The steps copy and write without the lock and take it briefly
// to publish progress. A step returns true when it did something, and the loop sleeps only if
// neither did. The finishing procedures close the file before they publish the end state, so a
// host that sees the end state finds the file closed.
constexpr const char* kNoBuffer = "out of memory for the writer's buffer";
constexpr const char* kNoSaveLog = "out of memory for the save's segment log";

}  // namespace

const char* const Recorder::kTooSlow = "the disk was too slow: the writer fell a ring behind the stream";

// A writer that was never started leaves nothing to join. Otherwise the flag must be set before
// the wake: the writer reads the counter first and the flag second, so it either sees the flag or
// finds the counter changed. The join keeps the members alive until the thread has left them.
Recorder::~Recorder() {
    if (!writer_.joinable()) return;
    stop_flag_.store(true, std::memory_order_release);
    platform::bump_and_wake(wake_);
    writer_.join();
}

int32_t Recorder::start_writer(const char* caller) {
    if (writer_.joinable()) return LMX_OK;
    try {
        writer_ = std::thread([this] {
            platform::name_this_thread("lmx-writer");
            writer_main();
        });
    } catch (...) {
        return set_last_error_f<96>(LMX_ERR_NOMEM, "%s: cannot start the writer thread", caller);
    }
    return LMX_OK;
}

void Recorder::writer_main() {
    // A failed allocation leaves the buffer null and the thread running; a step reports it as the
    // job's failure once it has bytes to copy.
    buffer_.reset(new (std::nothrow) int8_t[kChunk]);
    std::shared_ptr<RecordJob> rec;
    std::shared_ptr<SaveJob> save;
    for (;;) {
        // The wake counter before the stop flag: a stop that comes after this
        // read changes the counter, so the wait below returns at once.
        const uint32_t seen = wake_.load(std::memory_order_acquire);
        if (stop_flag_.load(std::memory_order_acquire)) break;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // A stopping recording is still served, because the bytes up to its stop position have
            // yet to be written. The shared pointers keep both jobs alive through the unlocked
            // steps.
            rec = rec_state_ == LMX_REC_RECORDING || rec_state_ == LMX_REC_STOPPING ? rec_job_ : nullptr;
            save = save_state_ == LMX_SAVE_SAVING ? save_job_ : nullptr;
        }
        if (!rec && !save) {
            platform::wait_on_word(wake_, seen, platform::kWaitForever);
            continue;
        }
        bool progress = false;
        if (rec) progress = rec->triggered ? triggered_step(*rec) : continuous_step(*rec);
        // save_step stands left of the ||, so it runs even when the recording has already made
        // progress.
        if (save) progress = save_step(*save) || progress;
        // The references go before the wait, so a sleeping writer does not keep a finished job
        // alive.
        rec.reset();
        save.reset();
        // The wait is capped at 20 ms, so ring growth or a passed deadline is noticed even if
        // nobody wakes the thread.
        if (!progress) platform::wait_on_word(wake_, seen, 20);
    }
    writer_cleanup();
}

// Ends jobs still open when the loop stops. They are moved out under the lock and their files
// handled after it. A recording keeps what it has, a triggered one cut to its file_length, while
// an unfinished save is deleted.
void Recorder::writer_cleanup() {
    std::shared_ptr<RecordJob> rec;
    std::shared_ptr<SaveJob> save;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        rec = std::move(rec_job_);
        save = std::move(save_job_);
    }
    if (rec && rec->file.is_open()) {
        if (rec->triggered) {
            rec->file.flush();
            rec->file.cut_to(rec->file_length);
        }
        rec->file.close();
    }
    if (save && save->file.is_open()) {
        save->file.close();
        platform::remove_file(save->path.c_str());
    }
    if (rec) rec->ring.reset();
    if (save) save->ring.reset();
    buffer_.reset();
}

// Needs a buffer and n no larger than kChunk. The first check avoids a useless copy; the second
// catches a stream that overwrote the bytes while they were being copied. Testing c is enough,
// since the ring overwrites its oldest bytes first.
bool Recorder::copy_chunk(HistoryRing& ring, uint64_t c, uint64_t n) {
    if (ring.lapped(c)) return false;
    ring.copy_out(c, buffer_.get(), n);
    after_copy_hold(ring, c);
    return !ring.lapped(c);
}

uint64_t Recorder::write_file(platform::OutputFile& file, uint64_t n, int32_t& error) {
    if (fault_hit(FaultSite::short_write)) {
        // The result stays below n for any n of at least 1, so the caller sees a short write: n =
        // 10 writes and reports at most 6, n = 1 may write 1 byte but reports 0.
        const uint64_t part = std::min(n / 2 + 1, n);
        const uint64_t wrote = file.write(buffer_.get(), part, error);
        error = 28;
        return std::min(wrote, n - 1);
    }
    error = 0;
    return file.write(buffer_.get(), n, error);
}

void Recorder::after_write_pause() {
    const uint32_t ms = fault_take(FaultSite::writer_delay);
    if (ms == 0) return;
    const int64_t until = platform::perf_counter() + nearest(ms * 1e-3 * static_cast<double>(ticks_per_second_));
    for (;;) {
        const uint32_t seen = wake_.load(std::memory_order_acquire);
        if (stop_flag_.load(std::memory_order_acquire)) return;
        const int64_t left = until - platform::perf_counter();
        if (left <= 0) return;
        const double left_ms = static_cast<double>(left) * 1000.0 / static_cast<double>(ticks_per_second_);
        // Adding 1 before truncation keeps the wait from becoming zero: 2.5 ms left waits 3 ms. A
        // wake for another reason, or the 60-second cap, just leads to another round against the
        // same end time.
        platform::wait_on_word(wake_, seen, static_cast<uint32_t>(std::clamp(left_ms + 1.0, 1.0, 60000.0)));
    }
}

void Recorder::after_copy_hold(const HistoryRing& ring, uint64_t p) {
    const uint32_t extra = fault_take(FaultSite::history_wait);
    if (extra == 0) return;
    // With capacity 1000, p = 200 and extra = 8, this holds until 1208 bytes are written, so the
    // stream passes the copied bytes before copy_chunk checks again.
    while (!stop_flag_.load(std::memory_order_acquire) && ring.written() < p + ring.capacity() + extra) {
        platform::sleep_ms(20);
    }
}

bool Recorder::continuous_step(RecordJob& job) {
    HistoryRing& ring = *job.ring;
    const uint64_t w = std::min(ring.written(), job.stop_ring_pos.load(std::memory_order_acquire));
    const uint64_t c = job.ring_cursor;
    const bool stopping = job.stopping();
    if (c >= w) {
        if (!stopping) return false;
        finish_continuous(job, job.stop_reason, {}, 0);
        return true;
    }
    // While recording runs, only full chunks are written. With 2.5 chunks pending, two steps write
    // and the third waits; after a stop the remaining half goes out as a short chunk.
    if (!stopping && w - c < kChunk) return false;
    if (!buffer_) {
        finish_continuous(job, LMX_REC_END_IO_FAILURE, kNoBuffer, 0);
        return true;
    }
    const uint64_t n = std::min(w - c, kChunk);
    if (!copy_chunk(ring, c, n)) {
        finish_continuous(job, LMX_REC_END_LAPPED, kTooSlow, 0);
        return true;
    }
    int32_t error = 0;
    const uint64_t wrote = write_file(job.file, n, error);
    if (wrote < n) {
        finish_continuous(job, LMX_REC_END_IO_FAILURE, platform::error_text(error), wrote);
        return true;
    }
    job.ring_cursor += n;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        rec_bytes_ = job.ring_cursor - job.ring_start;
    }
    after_write_pause();
    return true;
}

void Recorder::finish_continuous(RecordJob& job, int32_t reason, std::string message, uint64_t partial) {
    const uint32_t fb = job.frame_bytes;
    // Only whole frames of a short write count: 4096 bytes done, partial = 10 and 4-byte frames
    // give 4096 + 8 = 4104.
    uint64_t length = job.ring_cursor - job.ring_start + partial / fb * fb;
    const int32_t flushed = job.file.flush();
    const int32_t closed = job.file.close();
    const bool failed_before = reason == LMX_REC_END_IO_FAILURE || reason == LMX_REC_END_LAPPED;
    // A flush or close error turns a good ending into a failure but does not replace an earlier
    // failure's reason and message.
    if (!failed_before && (flushed != 0 || closed != 0)) {
        reason = LMX_REC_END_IO_FAILURE;
        message = platform::error_text(flushed != 0 ? flushed : closed);
    }
    if (partial > 0 && platform::set_file_length(job.path.c_str(), length) != 0) {
        // If the file could not be cut, it still holds the broken frame, so the reported length
        // includes every partial byte.
        length = job.ring_cursor + partial - job.ring_start;
    }
    const bool failed = reason == LMX_REC_END_IO_FAILURE || reason == LMX_REC_END_LAPPED;
    // Declared before the lock guard and so destroyed after it: if this is the ring's last
    // reference, its memory is freed with the mutex already released.
    std::shared_ptr<HistoryRing> released;
    std::lock_guard<std::mutex> hold(mutex_);
    if (failed) rec_log_->trim_to(length / fb);
    released = std::move(job.ring);
    rec_end_reason_ = reason;
    rec_message_ = failed ? std::move(message) : std::string();
    rec_bytes_ = length;
    rec_state_ = failed ? LMX_REC_FAILED : LMX_REC_FINISHED;
}

bool Recorder::save_step(SaveJob& job) {
    if (!job.started) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (job.waiting) {
            // Returning here leaves `started` unset, so the next pass tests the wait again.
            if (streaming_ && last_end_ < job.moment_pos && platform::perf_counter() < job.deadline) return false;
            end_save_wait(LMX_SAVE_END_MOMENT_MISSED);
        }
        job.started = true;
        if (const uint32_t hold_bytes = fault_take(FaultSite::writer_hold); hold_bytes != 0) {
            job.hold_until = job.end + hold_bytes;
        }
    }
    if (job.plan_error != 0) {
        finish_save(job, job.plan_error == 2 ? LMX_SAVE_END_LAPPED : LMX_SAVE_END_IO_FAILURE,
                    job.plan_error == 2 ? kTooSlow : kNoSaveLog);
        return true;
    }
    HistoryRing& ring = *job.ring;
    if (job.hold_until != 0 && ring.written() < job.hold_until) return false;
    if (!job.log_built) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (job.cut_short) {
            const uint64_t reach = ring.written() + (streaming_ ? job.quarter_bytes : 0);
            // While streaming, a quarter is added as headroom for the copying. With capacity 1000,
            // 5000 written and a quarter of 250, reach is 5250, so a start of 4100 moves up to
            // 4250.
            if (reach > ring.capacity() && reach - ring.capacity() > job.start) job.start = job.cursor = reach - ring.capacity();
            if (job.start >= job.end) {
                // finish_save locks the same non-recursive mutex, so it must be released first or
                // the writer would deadlock.
                hold.unlock();
                finish_save(job, LMX_SAVE_END_LAPPED, kTooSlow);
                return true;
            }
        }
        try {
            build_save_log(job);
        } catch (const std::bad_alloc&) {
            hold.unlock();
            finish_save(job, LMX_SAVE_END_IO_FAILURE, kNoSaveLog);
            return true;
        }
        job.log_built = true;
    }
    if (job.cursor >= job.end) {
        finish_save(job, LMX_SAVE_END_COMPLETE, {});
        return true;
    }
    if (!buffer_) {
        finish_save(job, LMX_SAVE_END_IO_FAILURE, kNoBuffer);
        return true;
    }
    const uint64_t n = std::min(job.end - job.cursor, kChunk);
    if (!copy_chunk(ring, job.cursor, n)) {
        finish_save(job, LMX_SAVE_END_LAPPED, kTooSlow);
        return true;
    }
    int32_t error = 0;
    if (write_file(job.file, n, error) < n) {
        finish_save(job, LMX_SAVE_END_IO_FAILURE, platform::error_text(error));
        return true;
    }
    job.cursor += n;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        save_bytes_ = job.cursor - job.start;
    }
    after_write_pause();
    return true;
}

void Recorder::finish_save(SaveJob& job, int32_t reason, std::string message) {
    const int32_t flushed = job.file.flush();
    const int32_t closed = job.file.close();
    if (reason == LMX_SAVE_END_COMPLETE && (flushed != 0 || closed != 0)) {
        reason = LMX_SAVE_END_IO_FAILURE;
        message = platform::error_text(flushed != 0 ? flushed : closed);
    }
    // A save is kept whole or not at all, so every failure deletes the file, after the close
    // above.
    if (reason != LMX_SAVE_END_COMPLETE) platform::remove_file(job.path.c_str());
    std::shared_ptr<HistoryRing> released;
    std::lock_guard<std::mutex> hold(mutex_);
    released = std::move(job.ring);
    // A complete save reports how its wait ended, so a missed moment still shows although the
    // state is saved.
    save_end_reason_ = reason != LMX_SAVE_END_COMPLETE ? reason : job.wait_reason;
    save_message_ = std::move(message);
    save_bytes_ = job.cursor - job.start;
    save_state_ = reason != LMX_SAVE_END_COMPLETE ? LMX_SAVE_FAILED : LMX_SAVE_SAVED;
}

}  // namespace lmx
