// The jobs the recorder hands its writer thread: a recording (continuous or
// of trigger events) and a save of the recent past, with what the engine
// tells a recording start (StartInfo). Jobs are shared-owned by the recorder
// and the writer thread; fields the dispatcher reads while the writer moves
// them are atomic, everything else is either the writer's alone or guarded
// by the recorder's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumetra_shm.h"
#include "platform/file.h"
#include "recording/history_ring.h"
#include "recording/segment_log.h"

namespace lmx {

inline constexpr uint64_t kNoPosition = UINT64_MAX;

// Built by the engine under its lock for every recording start.
struct StartInfo {
    const char* refusal = nullptr;  // the message a start is refused with, or null
    uint64_t not_before = 0;        // stream position a recording must not start before (held-until)
    uint64_t tag = 0;
    uint32_t flags = 0;             // the engine's sticky flags word
    std::function<int64_t(uint64_t)> stamp_of;  // stream position -> performance-counter time
};

// A stretch of stream samples [start, end) asked for by trigger events.
struct PendingSegment {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t first = 0;       // earliest sample any of its events asked for
    bool continues = false;   // begins exactly where the previous segment ended
    std::vector<lmx_shm_trigger_event> events;
};

// The triggered segment being written: ring positions [start, end).
struct WriteSegment {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t cursor = 0;
    uint64_t file_before = 0;
    uint64_t end_frame = 0;
    bool continues = false;
    std::vector<lmx_shm_trigger_event> events;
};

struct RecordJob {
    platform::OutputFile file;
    std::string path;
    std::shared_ptr<HistoryRing> ring;
    uint64_t ring_start = 0;
    uint64_t stream_start = 0;
    uint64_t ring_cursor = 0;  // the writer's
    double rate_hz = 0.0;
    uint32_t frame_bytes = 2;
    uint32_t start_flags = 0;
    bool pending_start = false;
    int32_t stop_reason = 0;
    std::atomic<uint64_t> stop_ring_pos{kNoPosition};
    std::atomic<uint64_t> stop_stream_pos{kNoPosition};

    bool triggered = false;
    const uint8_t* event_source = nullptr;  // the mapping whose trigger event log is read
    uint64_t pre_frames = 0;
    uint64_t post_frames = 0;
    uint64_t max_segment_frames = 1;
    uint64_t next_event = 0;

    // Triggered recording, the writer's.
    std::deque<PendingSegment> pending;
    std::optional<WriteSegment> current;
    uint64_t file_length = 0;
    bool any_written = false;
    uint64_t first_seg_ring = 0;
    uint64_t first_seg_file = 0;
    uint64_t last_end_ring = 0;
    uint64_t last_end_frame = 0;
    uint32_t last_seg_flags = 0;
    // Oldest ring position the writer still needs (read by writer_room).
    std::atomic<uint64_t> written_up_to{kNoPosition};

    bool stopping() const { return stop_ring_pos.load(std::memory_order_acquire) != kNoPosition; }
};

struct SaveJob {
    platform::OutputFile file;
    std::string path;
    std::shared_ptr<HistoryRing> ring;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t cursor = 0;
    uint64_t oldest = 0;
    uint64_t quarter_bytes = 0;
    uint64_t hold_until = 0;
    double rate_hz = 0.0;
    uint32_t frame_bytes = 2;
    bool cut_short = false;
    bool started = false;
    bool log_built = false;
    std::vector<SegmentMark> marks;
    std::vector<StreamEvent> events;
    bool waiting = false;
    double seconds = 0.0;
    uint64_t moment_pos = 0;
    int64_t deadline = 0;
    int32_t wait_reason = 0;
    int32_t plan_error = 0;  // 1 out of memory for the log, 2 nothing held after a re-selection
};

}  // namespace lmx
