// The two consumer threads of a real-time chain.
//
// Consumer A walks the FFT workers in the dispatcher's round-robin order, so
// spectra reach the chain's FrameSink in stream order, and paces its
// publications. Consumer B runs the zero-span chain on the raw batches of
// its pool.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/chain.h"
#include "engine/sample_stages.h"
#include "engine/stream_state.h"
#include "timedomain/zero_span_state.h"

namespace lmx {

class ConsumerA {
public:
    ConsumerA(StreamState& stream, Chain& chain);
    void run();

private:
    // No finished batch: sleep until one comes or the publication deadline.
    void wait_for_batch(uint32_t seen);
    void take_batch(FftWorker& worker);
    // Frames that input already received will still give.
    uint64_t backlog() const;
    void publish(int64_t now);

    StreamState& stream_;
    Chain& chain_;
    FrameSink& sink_;
    std::vector<FrameRecord> records_;  // one batch's
    uint64_t batches_ = 0;
};

class ConsumerB {
public:
    ConsumerB(StreamState& stream, Chain& chain, const SampleStages& stages);
    void run();

private:
    StreamState& stream_;
    ZsBatchPool& pool_;
    const ZeroSpanSettings& zero_span_;
    const ZsRingWriter& zs_writer_;
    ZeroSpanState state_;
};

}  // namespace lmx
