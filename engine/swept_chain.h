// A swept processing chain: what replaces the real-time chain while a sweep
// plan is in force. It holds the plan, the block buffer of the sweep thread
// and the swept display, which owns the sweep chain. Built under the engine
// lock with the previous chain's threads still running (std::bad_alloc).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/chain_geometry.h"
#include "sweep/swept_aggregator.h"
#include "sweep/sweep_plan.h"

namespace lmx {

class ShmPublisher;
struct StreamState;

class SweptChain {
public:
    SweptChain(const SweepPlan& plan, ChainReason reason, ShmPublisher& publisher, const StreamState& stream,
               const lmx_traces& traces, uint64_t tag, int64_t ticks_per_second, int64_t now);

    const lmx_sweep& plan() const { return plan_.record(); }
    ChainReason reason() const { return reason_; }
    uint32_t block_bytes() const { return plan_.record().block_bytes; }
    uint8_t* block_buffer() { return block_.data(); }
    SweptAggregator& display() { return *display_; }
    const SweptAggregator& display() const { return *display_; }

private:
    SweepPlan plan_;
    ChainReason reason_;
    std::vector<uint8_t> block_;
    std::unique_ptr<SweptAggregator> display_;
};

}  // namespace lmx
