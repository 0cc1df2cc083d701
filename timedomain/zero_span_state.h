// What the zero-span thread keeps between the blocks of consumer B's pool:
// the record in force, the chain since the last restart, and the bookkeeping
// that anchors published points in time and in the stream. It turns each
// block into chain runs and publishes the points into the zero-span ring.
// Used by one thread only; it takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/zs_batch_pool.h"
#include "lumetra_dsp.h"
#include "shm/zero_span_ring_writer.h"
#include "timedomain/zero_span_chain.h"
#include "timedomain/zero_span_sample_sink.h"

namespace lmx {

// The running configuration as the zero-span thread needs it.
struct ZeroSpanStream {
    double sample_rate_hz = 0.0;
    double center_hz = 0.0;
    int64_t ticks_per_second = 1;
    uint64_t tag = 0;
};

class ZeroSpanState {
public:
    static constexpr uint32_t kBatch = LMX_SHM_ZS_MAX_VALUES;  // points drained and published at a time

    // `video_sink` is the trigger's sink pointer (null, or pointing at null,
    // while no video trigger is armed); it is read once per run of samples.
    ZeroSpanState(ZsRingWriter& writer, const ZeroSpanStream& stream, const std::atomic<ZsSampleSink*>* video_sink);

    void handle_block(const ZsBlock& block);
    // The tag later publications carry (an entry never spans a change of it).
    void set_tag(uint64_t tag) { stream_.tag = tag; }

    const ZeroSpanChain* chain() const { return chain_.get(); }
    uint64_t points_since_restart() const { return points_since_restart_; }

private:
    void restart(uint64_t time, uint64_t position);
    void run(const int8_t* iq, uint32_t n);
    void publish(uint32_t m);
    bool appends_to_open_entry() const;
    uint64_t ticks_after(double samples) const;

    ZsRingWriter& writer_;
    ZeroSpanStream stream_;
    const std::atomic<ZsSampleSink*>* video_sink_;
    lmx_zero_span record_{};
    std::unique_ptr<ZeroSpanChain> chain_;
    uint64_t restart_time_ = 0;
    uint64_t restart_position_ = 0;
    uint64_t points_since_restart_ = 0;
    bool restart_pending_ = false;
    double centre_hz_ = 0.0;
    float values_[kBatch];
    float iq_[2 * kBatch];
};

}  // namespace lmx
