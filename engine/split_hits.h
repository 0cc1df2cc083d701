// The persistence hits of a real-time chain written by several threads at
// once. Writing the held frames' hits into the cells is the display thread's
// largest per-frame cost at small FFT sizes, and unlike the rest of its work
// it splits cleanly: every point's cells take only that point's hits. So the
// points are cut into one range per FFT worker plus one for consumer A, and
// each range is written by whichever thread claims it first: its own
// thread (so that its cells stay in that core's cache) when that worker has
// no further batch waiting (it looks between frames and when woken idle),
// else consumer A. Consumer A writes its own range when it
// posts the hits and goes on with its frames; when it next needs the cells
// or posts again, it claims every range still left and waits only for
// ranges already being written, never for a busy worker.
//
// Every cell still takes its hits in frame order, so the cells come out bit
// for bit as if one thread had written them.
//
// One poster (consumer A) and the helpers 0 .. helpers - 1. The hits and the
// cells are handed over by the job number: the poster's release store after
// writing them, each claimant's acquire load before its claim (a
// compare-and-swap of the range's job word); the cells come back by each
// range's release decrement of the remaining count, which the poster reads
// with acquire.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "spectrum/persistence.h"

namespace lmx {

class SplitHits final : public HitsWriter {
public:
    // `helpers` threads may help; `wake_helpers` wakes those that sleep (it
    // runs right after the hits are posted, sequentially consistent).
    SplitHits(uint32_t helpers, std::function<void()> wake_helpers);

    // Consumer A: finishes the hits posted before, posts `hits` and writes
    // its own range of them.
    void post(const HeldHits& hits) override;
    // Consumer A: writes every range still unclaimed and returns once all
    // are written.
    void finish() override;

    // Helper `helper`: writes its own range of the posted hits, then any
    // range still unclaimed. Costs one load when there is nothing to do.
    void help(uint32_t helper);
    // Helper `helper`'s range of the last posted hits is still unclaimed.
    bool waiting_for(uint32_t helper) const {
        return claims_[helper + 1].job.load(std::memory_order_relaxed) != job_.load(std::memory_order_seq_cst);
    }

private:
    struct alignas(64) Range {
        std::atomic<uint64_t> job{0};  // the last job whose hits of this range were claimed
    };

    // Claims range `r` of job `job` and writes it; false when already claimed.
    bool claim_and_write(uint32_t r, uint64_t job);
    // Every range from `first` on, round, that is still unclaimed.
    void write_unclaimed(uint32_t first, uint64_t job);

    const uint32_t ranges_;  // range 0 is consumer A's, range h + 1 helper h's
    const std::function<void()> wake_helpers_;
    const std::unique_ptr<Range[]> claims_;
    HeldHits hits_{};  // written by the poster before the job's release

    alignas(64) std::atomic<uint64_t> job_{0};
    alignas(64) std::atomic<uint32_t> remaining_{0};
    std::atomic<uint32_t> done_word_{0};  // bumped when the last range is written
};

}  // namespace lmx
