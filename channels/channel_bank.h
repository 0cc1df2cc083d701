// The engine's eight digital down-converters. The dispatcher offers each
// real-time block to feed(), which copies it into the bank's queue (or drops
// it, so that every channel restarts after the loss); two bank threads call
// serve(), thread t running channels 4t .. 4t + 3 on each entry in order and
// handing every run of outputs to the ChannelSink.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "channels/channel_chain.h"
#include "channels/channel_check.h"
#include "channels/channel_queue.h"
#include "lumetra_dsp.h"

namespace lmx {

// One run of a channel's outputs, as taken from its chain after one piece.
struct ChannelOutput {
    uint32_t channel = 0;
    const float* samples = nullptr;  // count complex samples, I then Q
    uint32_t count = 0;
    uint64_t first_index = 0;        // channel sample index of samples[0]
    uint64_t stream_index = 0;       // first_index * 2^rate_log2
    int64_t ticks = 0;               // time stamp of samples[0]
    uint64_t tag = 0;
    bool gap = false;                // first output since the chain (re)started
    double channel_rate_hz = 0.0;
    double centre_hz = 0.0;          // absolute centre of the channel
    uint32_t stages = 0;             // rate_log2 of the channel
    uint64_t chain_start_sample = 0; // stream sample index the chain started at
    int64_t chain_start_ticks = 0;   // and its time stamp
};

// Receives the outputs; channel c is always delivered by bank thread c / 4.
class ChannelSink {
public:
    virtual void channel_output(const ChannelOutput& output) = 0;

protected:
    ~ChannelSink() = default;
};

// What the bank takes from the stream at every start.
struct ChannelStream {
    double rate_hz = 0.0;
    double centre_hz = 0.0;
    int64_t ticks_per_second = 1;
    uint64_t block_capacity = 0;  // samples of the largest block feed() is offered
};

class alignas(64) ChannelBank {
public:
    static constexpr uint32_t kThreads = ChannelQueue::kReaders;
    static constexpr uint32_t kChannelsPerThread = kChannelCount / kThreads;
    static constexpr std::size_t kOutputRoom = 1040;  // complex samples per take

    explicit ChannelBank(ChannelSink& sink);

    // ---- Host side, under the engine lock ----
    const lmx_channel& requested(uint32_t index) const { return requested_[index]; }
    // Stores an already validated record (an off record for on = 0) and hands
    // it to the threads: they rebuild the channel's chain at their next entry.
    void set_requested(uint32_t index, const lmx_channel& record);
    bool running() const { return running_; }
    bool has_queue() const { return queue_.load(std::memory_order_acquire) != nullptr; }
    // Creates the queue if there is none (while running). Throws std::bad_alloc.
    void ensure_queue();

    // At a stream start, before the threads start: switches off (silently)
    // every channel the new rate invalidates, resets every channel, creates
    // the queue when a channel is on. Throws std::bad_alloc.
    void start(const ChannelStream& stream);
    // At a stream stop, after both threads have been joined.
    void stop();

    // ---- Dispatcher ----
    bool any_on() const { return any_on_.load(std::memory_order_acquire); }
    // n pairs at stream sample index first_sample. gaps: the dispatcher's gap
    // positions in stream bytes; input below gap_through (bytes) is lost.
    void feed(const int8_t* iq, uint32_t n, uint64_t first_sample, int64_t ticks, uint64_t tag,
              std::span<const uint64_t> gaps, uint64_t gap_through);

    // ---- Bank thread t ----
    // Runs the thread's channels on its next entry; false when there is none.
    bool serve(uint32_t thread);
    // True when both threads have taken every queued entry (or there is no queue).
    bool drained() const;
    // Incremented (and its waiters woken) whenever an entry is queued.
    std::atomic<uint32_t>& wake_word() { return wake_; }

private:
    struct alignas(64) ChannelState {  // written by one bank thread each
        lmx_channel record{};
        uint64_t generation = 0;
        std::unique_ptr<ChannelChain> chain;
        bool restart = true;
        bool gap_pending = false;
        uint64_t chain_start_sample = 0;
        int64_t chain_start_ticks = 0;
        double centre_hz = 0.0;
    };

    void publish_effective(uint32_t index);
    void refresh_any_on();
    void process(uint32_t channel, const ChannelEntry& entry, float* buffer);
    void run(uint32_t channel, const ChannelEntry& entry, uint64_t begin, uint64_t end, float* buffer);
    void restart_chain(ChannelState& state, const ChannelEntry& entry, uint64_t begin);
    void publish_available(uint32_t channel, ChannelState& state, ChannelChain& chain, uint64_t tag, float* buffer);
    int64_t ticks_after(int64_t start_ticks, uint64_t samples) const;

    ChannelSink& sink_;
    std::array<lmx_channel, kChannelCount> requested_;
    bool running_ = false;
    std::atomic<bool> any_on_{false};

    std::mutex lock_;  // guards effective_ and the writes of generation_
    std::array<lmx_channel, kChannelCount> effective_;
    std::array<std::atomic<uint64_t>, kChannelCount> generation_;

    ChannelStream stream_;
    std::unique_ptr<ChannelQueue> queue_owner_;
    std::atomic<ChannelQueue*> queue_{nullptr};

    // Dispatcher only.
    uint64_t last_end_ = 0;
    bool dropped_since_queued_ = true;

    alignas(64) std::atomic<uint32_t> wake_{0};
    std::array<ChannelState, kChannelCount> states_;  // channel c: thread c / 4 only
    std::vector<float> buffers_;                       // kOutputRoom complex per thread
};

}  // namespace lmx
