// The recorder: the history ring with its stream-side logs, the recording
// and save-last jobs, and the writer thread that turns them into files.
//
// In: every contiguous block of real-time input (on_block, from the
// dispatcher thread, and at stop from the stopping thread's flush), the
// stream's starts, chain changes and end (from the engine, under the engine
// lock), and the host's record, save, status and segment calls. Out: raw
// int8 I/Q files created new, and their 64-byte segment logs.
//
// One mutex guards all state. on_block holds it for the whole block (the
// ring copy included) and never allocates; the writer thread takes it only
// for short state changes and log appends and copies ring bytes without it,
// detecting overwrites by the ring's writing_to alone. The writer sleeps on
// a 32-bit wake counter, woken once per MiB of ring written, when a save's
// moment is reached, and by starts, stops and destruction.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/gap_list.h"
#include "lumetra_dsp.h"
#include "recording/history_ring.h"
#include "recording/record_jobs.h"
#include "recording/segment_log.h"

namespace lmx {

class ShmPublisher;

// Copies `text` into the status record's 160-byte message: zero-terminated,
// at most 159 bytes, cut back to the start of a UTF-8 character.
void copy_status_message(char (&field)[160], const std::string& text);

// One contiguous stretch of the stream handed to the history.
struct HistoryBlock {
    const int8_t* bytes = nullptr;
    uint64_t length = 0;
    uint64_t position = 0;  // stream position of the first byte
    int64_t stamp = 0;      // performance-counter time of the first sample
    uint64_t tag = 0;
    uint32_t flags = 0;     // the engine's sticky flags word
};

class Recorder {
public:
    static constexpr uint64_t kDefaultHistoryCap = 1073741824;  // 1 GiB
    static constexpr uint64_t kMinRingFrames = 1048576;
    static constexpr uint64_t kChunk = 1048576;
    static constexpr uint32_t kMarks = 256;
    static constexpr uint32_t kLogCapacity = 65536;
    static const char* const kTooSlow;

    // `mapping` gives the tag word in force and the trigger event log.
    Recorder(int64_t ticks_per_second, ShmPublisher& mapping);
    // Stops the writer thread: open recording files are closed (a triggered
    // one cut back to its complete segments), a save's file is deleted.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // ---- host calls ----
    int32_t set_history(double seconds);
    void set_history_cap(uint64_t cap);
    uint64_t ring_id();  // 0 without a ring
    void history_cost(uint64_t& ticks, uint64_t& bytes) const;
    // A continuous recording, or with `each` = {pre_s, post_s} a recording of trigger events.
    struct EachTrigger {
        double pre_s;
        double post_s;
    };
    int32_t record_start(const char* path, const StartInfo& info, std::optional<EachTrigger> each);
    int32_t record_stop();
    int32_t save_last(const char* path, double seconds, uint64_t moment_pos, bool wait);
    int32_t status(lmx_record_status& out);
    int32_t segments(int32_t which, uint32_t first, void* out, uint32_t room);

    // ---- engine side (engine lock held) ----
    void stream_begin(double rate_hz, uint32_t frame_bytes);
    // kind 0 at start, 1 for a new chain while running, 2 after a settle.
    void stream_change(int32_t kind, double rate_hz, uint32_t frame_bytes, bool swept);
    // Runs `flush` (with the mutex released), then stops a running recording
    // and closes the stream.
    void stream_end(const std::function<void()>& flush);
    uint64_t writer_room();

    // ---- real-time path ----
    void on_block(const HistoryBlock& block, const GapList& gaps);
    // The configuration tag in force (the mapping header's).
    uint64_t tag_in_force() const;

private:
    struct SaveRange {
        uint64_t start, end, oldest;
        bool cut_short;
    };
    struct ClipRun {
        bool open = false;
        uint64_t first = 0;
        uint64_t last = 0;
        uint64_t stream = 0;
        uint64_t tag = 0;
        int64_t stamp = 0;
    };

    // ---- stream side, mutex held ----
    void write_mark(uint64_t ring_pos, const HistoryBlock& block);
    void append_event(const StreamEvent& e);
    StreamEvent block_event(uint32_t kind, uint64_t ring_pos, const HistoryBlock& block) const;
    void close_clip_run();
    // The open clip run as a clip event.
    StreamEvent clip_run_event() const;
    void scan_clips(const HistoryBlock& block, uint64_t pos0, uint64_t from, uint64_t to);
    void clipped_group(const HistoryBlock& block, uint64_t pos0, uint64_t offset, uint32_t mask);
    // Logs the block's gaps in order, and its clip runs between them when `clipped`.
    void log_gaps(const HistoryBlock& block, uint64_t pos0, const GapList& gaps, bool clipped);
    uint64_t one_second_bytes() const;
    uint64_t held_bytes() const;
    uint64_t ring_pos_of(uint64_t stream_pos, uint64_t clamp) const;
    const SegmentMark* mark_for_ring_pos(uint64_t ring_pos) const;
    uint64_t oldest_mapped_ring_pos() const;
    std::optional<SaveRange> select_save_range(double seconds, uint64_t moment_pos) const;
    uint64_t kept_marks() const { return mark_count_ < kMarks ? mark_count_ : kMarks; }
    const SegmentMark& mark_at(uint64_t n) const { return marks_[n % kMarks]; }
    void empty_event_log();

    // ---- control, mutex held ----
    void stop_recording(int32_t reason);
    void end_save_wait(int32_t reason);
    // Fills the save's stretch, marks and events from a selection.
    void plan_save(SaveJob& job, const SaveRange& range);
    void build_save_log(SaveJob& job);

    // ---- writer thread ----
    int32_t start_writer(const char* caller);
    void writer_main();
    void writer_cleanup();
    bool copy_chunk(HistoryRing& ring, uint64_t c, uint64_t n);
    uint64_t write_file(platform::OutputFile& file, uint64_t n, int32_t& error);
    void after_write_pause();
    void after_copy_hold(const HistoryRing& ring, uint64_t p);
    bool continuous_step(RecordJob& job);
    void finish_continuous(RecordJob& job, int32_t reason, std::string message, uint64_t partial);
    bool save_step(SaveJob& job);
    void finish_save(SaveJob& job, int32_t reason, std::string message);
    // Triggered recordings.
    bool triggered_step(RecordJob& job);
    void collect_events(RecordJob& job);
    void merge_request(RecordJob& job, uint64_t h, uint64_t d, const lmx_shm_trigger_event& event);
    bool prepare_segment(RecordJob& job);
    void drop_pending_front(RecordJob& job);
    // A next pending segment that was to continue the dropped one begins afresh.
    void start_next_afresh(RecordJob& job);
    void complete_segment(RecordJob& job);
    void append_segment_records(RecordJob& job, const WriteSegment& segment);
    void finish_triggered(RecordJob& job, int32_t reason, std::string message);
    void add_dropped(uint64_t n);

    const int64_t ticks_per_second_;
    ShmPublisher& mapping_;
    mutable std::mutex mutex_;

    // Ring and stream state.
    double history_seconds_ = 0.0;
    uint64_t history_cap_ = kDefaultHistoryCap;
    uint64_t ring_counter_ = 0;
    std::shared_ptr<HistoryRing> ring_;
    bool has_streamed_ = false;
    bool streaming_ = false;
    bool swept_ = false;
    double rate_hz_ = 0.0;
    double start_rate_hz_ = 0.0;
    uint32_t frame_bytes_ = 0;
    double start_history_seconds_ = 0.0;
    uint64_t start_ring_pos_ = 0;
    uint64_t last_end_ = 0;
    uint64_t max_gap_seen_ = 0;
    uint32_t last_flags_ = 0;
    bool pending_jump_ = false;
    bool pending_reconfigure_ = false;
    ClipRun clip_;
    std::array<SegmentMark, kMarks> marks_{};
    uint64_t mark_count_ = 0;
    EventLog events_;
    std::atomic<uint64_t> feed_ticks_{0};
    std::atomic<uint64_t> feed_bytes_{0};

    // Jobs and their reported state.
    std::shared_ptr<RecordJob> rec_job_;
    std::shared_ptr<SaveJob> save_job_;
    int32_t rec_state_ = 0;
    int32_t rec_end_reason_ = 0;
    std::string rec_message_;
    uint64_t rec_bytes_ = 0;
    uint64_t rec_start_sample_ = 0;
    uint32_t dropped_events_ = 0;
    std::unique_ptr<RecordingLog> rec_log_ = std::make_unique<RecordingLog>();
    int32_t save_state_ = 0;
    int32_t save_end_reason_ = 0;
    std::string save_message_;
    uint64_t save_bytes_ = 0;
    uint64_t save_start_sample_ = 0;
    std::vector<lmx_segment> save_log_;

    // Writer thread.
    std::thread writer_;
    std::atomic<uint32_t> wake_{0};
    std::atomic<bool> stop_flag_{false};
    std::unique_ptr<int8_t[]> buffer_;  // the writer's 1 MiB copy buffer
};

}  // namespace lmx
