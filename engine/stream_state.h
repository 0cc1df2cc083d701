// What the input paths, the engine's threads and the control exports share
// while a stream runs: the ring, the wake words, the frame counters, the
// lifecycle bytes the input paths read without a lock, and the mapping header
// words that the producers keep.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/frame_counters.h"
#include "engine/iq_ring.h"
#include "engine/stats.h"
#include "engine/wake_words.h"

namespace lmx {

class Recorder;
class ChannelStages;

// Mapping header words written by the producers (one producer at a time)
// and read by anyone; every access goes through std::atomic_ref.
struct InputCounters {
    uint64_t* bytes_fed = nullptr;
    uint64_t* transfers = nullptr;
    uint64_t* dropped_transfers = nullptr;
    uint64_t* last_feed_ticks = nullptr;
};

inline void add_to(uint64_t* word, uint64_t n) {
    std::atomic_ref<uint64_t>(*word).fetch_add(n, std::memory_order_relaxed);
}
inline void store_to(uint64_t* word, uint64_t v) {
    std::atomic_ref<uint64_t>(*word).store(v, std::memory_order_release);
}
inline uint64_t load_from(uint64_t* word) { return std::atomic_ref<uint64_t>(*word).load(std::memory_order_acquire); }

struct alignas(64) StreamState {
    IqRing ring;
    WakeWords words;
    FrameCounters counters;
    // The readers' copy of the correction statistics (the dispatcher writes it).
    CorrectionReadout corrections;
    // The live estimator state: the dispatcher's alone while the threads
    // run; start and settle reset it with the threads stopped.
    CorrectionStats correction_stats;

    // Feed, drain and receive-callback calls running inside the engine; its
    // last decrement wakes whoever waits for it (stop, destroy).
    alignas(64) std::atomic<uint32_t> in_calls{0};

    // Single bytes written with exchanges under the engine lock (ui_gone by
    // the watchdog) and read plainly by the input paths.
    alignas(64) std::atomic<uint8_t> streaming{0};
    std::atomic<uint8_t> input_open{0};
    std::atomic<uint8_t> ui_gone{0};

    // Tells the engine's threads to leave; cleared when they are started.
    std::atomic<uint32_t> stopping{0};
    // lmx_engine_set_flags: OR-ed into every frame's flags.
    std::atomic<uint32_t> sticky_flags{0};
    // Input below this position is discarded (settle); UINT64_MAX holds the
    // stream until the next settle or start.
    std::atomic<uint64_t> held_until{0};
    // Drain's unit: fewer unconsumed bytes than this count as drained.
    std::atomic<uint64_t> drain_unit{0};
    // Rate of the chain in force, for conversions between positions and times.
    std::atomic<double> sample_rate_hz{0.0};

    int64_t ticks_per_second = 1;
    InputCounters header;
    // Where the dispatcher and the stop flush hand real-time input (the engine's recorder).
    Recorder* recorder = nullptr;
    // The engine's channel bank and demodulator: started with the threads, fed by the dispatcher.
    ChannelStages* channels = nullptr;

    // input_open and in_calls form a two-sided handshake with close_input
    // (a caller counts itself in, then looks at input_open; closing clears
    // input_open, then looks at in_calls): both sides use sequential
    // consistency so that at least one of them sees the other.
    bool takes_input() const {
        return input_open.load(std::memory_order_seq_cst) != 0 && ui_gone.load(std::memory_order_acquire) == 0;
    }
    bool is_streaming() const { return streaming.load(std::memory_order_acquire) != 0; }
    bool stop_asked() const { return stopping.load(std::memory_order_acquire) != 0; }

    // Performance-counter time of stream position `pos`, counted back from
    // the last write's time at the sample rate.
    uint64_t time_of(uint64_t pos) const;
    // Stream position at time `ticks`: 0 before the held stream, at most
    // 10^12 samples into the future.
    uint64_t pos_of(uint64_t ticks) const;
};

// Holds one feed, drain or callback call inside the engine.
class InCall {
public:
    explicit InCall(StreamState& stream) : stream_(stream) { stream_.in_calls.fetch_add(1, std::memory_order_seq_cst); }
    // The wake after the count reaches 0 may race with the engine's
    // destruction; waking an address nobody waits on any more is harmless.
    ~InCall() {
        if (stream_.in_calls.fetch_sub(1, std::memory_order_acq_rel) == 1) platform::wake_all(stream_.in_calls);
    }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

private:
    StreamState& stream_;
};

// Waits until no feed, drain or callback call is inside the engine.
void wait_for_no_calls(StreamState& stream);

}  // namespace lmx
