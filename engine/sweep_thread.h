// The sweep thread of a swept chain: it replaces the dispatcher, the FFT
// workers and both consumers. Each round it discards held input and input
// off the block grid, takes one whole block from the ring with its flags
// (sticky flags, GAP for a gap mark inside it or lost marks) and estimated
// time, hands it to the swept display, and publishes at the display's pace:
// when a period has passed since the last publication, or at the deadline
// while the input stalls. It honours lmx_test_pause_consumers like the
// dispatcher. It writes dispatched, aggregated and published itself.
#pragma once

#include <cstdint>

#include "engine/stream_state.h"
#include "engine/swept_chain.h"

namespace lmx {

// Times of block ends, interpolated between the last two differing
// observations of (write position, last_feed_ticks); never decreasing.
class BlockClock {
public:
    void observe(uint64_t write_pos, uint64_t ticks);
    uint64_t time_of(uint64_t end_pos);

private:
    uint64_t pos_[2] = {0, 0};
    uint64_t ticks_[2] = {0, 0};
    uint32_t seen_ = 0;
    uint64_t latest_given_ = 0;
};

class SweepThread {
public:
    SweepThread(StreamState& stream, SweptChain& chain);
    void run();

private:
    bool paused(uint32_t data_seen);
    // Advances read_pos to `to`, dropping the gap marks passed.
    void discard(uint64_t to);
    // Sleeps on the data word until the publication deadline, or publishes when it has passed.
    void wait_or_publish(uint32_t data_seen);
    void take_block(uint64_t read);
    void publish(int64_t now);
    bool deadline_passed(int64_t now) const;

    StreamState& stream_;
    SweptChain& chain_;
    SweptAggregator& display_;
    const uint64_t block_bytes_;
    const uint64_t sweep_bytes_;  // one block of every step
    BlockClock clock_;
};

}  // namespace lmx
