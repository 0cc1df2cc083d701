/*
 * Builds the swept chain from its plan.
 */
#include "engine/swept_chain.h"

#include "engine/stream_state.h"

namespace lmx {

// Members initialise in declaration order: plan_ must stay ahead of display_, which is built from
// its record.
SweptChain::SweptChain(const SweepPlan& plan, ChainReason reason, ShmPublisher& publisher, const StreamState& stream,
                       const lmx_traces& traces, uint64_t tag, int64_t ticks_per_second, int64_t now)
    : plan_(plan),
      reason_(reason),
      block_(plan.record().block_bytes),
      display_(std::make_unique<SweptAggregator>(publisher, stream.ring, plan_.record(), traces, tag,
                                                 ticks_per_second, now)) {}

}  // namespace lmx
