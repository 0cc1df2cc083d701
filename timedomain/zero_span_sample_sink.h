// Receiver of the zero-span chain's RBW-filtered samples (the video trigger).
#pragma once

#include <cstdint>

namespace lmx {

class ZsSampleSink {
public:
    // `count` consecutive RBW-filtered samples at the decimated rate, in
    // full-scale units; `position` is the input offset of the first one,
    // counted from the chain's restart. The chain passes one sample a call.
    virtual void samples(const float* i, const float* q, uint64_t count, uint64_t position) = 0;
    // Input offset 0 of the chain is stream sample index `position`, taken at
    // performance-counter time `time` (0: unknown). Announced again before
    // every run of samples; an announcement of the same position is a repeat.
    virtual void restart(uint64_t position, uint64_t time) = 0;

protected:
    ~ZsSampleSink() = default;
};

}  // namespace lmx
