/*
 * Shares out the writing of one set of hits by point range, each range being claimed with a
 * compare-and-swap on its own job word. post publishes a job and wakes the helpers, finish writes
 * what is left and waits for the rest, and a count of ranges still open tells when hits_ may be
 * replaced.
 */
#include "engine/split_hits.h"

#include <utility>

#include "engine/wake_words.h"
#include "platform/platform.h"

namespace lmx {
namespace {

// Spins while a range being written by another thread finishes (a few
// microseconds) before sleeping on the done word.
constexpr uint32_t kSpins = 512;

}  // namespace

SplitHits::SplitHits(uint32_t helpers, std::function<void()> wake_helpers)
    : ranges_(helpers + 1), wake_helpers_(std::move(wake_helpers)), claims_(new Range[helpers + 1]) {}

void SplitHits::post(const HeldHits& hits) {
    finish();
    hits_ = hits;
    remaining_.store(ranges_, std::memory_order_relaxed);
    const uint64_t job = job_.load(std::memory_order_relaxed) + 1;
    job_.store(job, std::memory_order_seq_cst);  // before wake_helpers_ reads who sleeps
    wake_helpers_();
    claim_and_write(0, job);
}

void SplitHits::finish() {
    if (remaining_.load(std::memory_order_acquire) == 0) return;
    write_unclaimed(0, job_.load(std::memory_order_relaxed));
    for (uint32_t spin = 0; remaining_.load(std::memory_order_acquire) != 0;) {
        if (spin < kSpins) {
            ++spin;
            platform::spin_pause();
            continue;
        }
        // Read before the count is checked again, so that a bump between that check and the sleep
        // shows as a changed word.
        const uint32_t seen = done_word_.load(std::memory_order_acquire);
        if (remaining_.load(std::memory_order_acquire) == 0) break;
        sleep_on(done_word_, seen);
    }
}

void SplitHits::help(uint32_t helper) {
    const uint64_t job = job_.load(std::memory_order_acquire);
    const uint32_t own = helper + 1;
    if (claims_[own].job.load(std::memory_order_relaxed) == job) return;
    write_unclaimed(own, job);
}

void SplitHits::write_unclaimed(uint32_t first, uint64_t job) {
    for (uint32_t k = 0; k < ranges_; ++k) claim_and_write((first + k) % ranges_, job);
}

bool SplitHits::claim_and_write(uint32_t r, uint64_t job) {
    // Ranges advance one job at a time, because post finishes the old job first; a late helper
    // still holding job 6 expects 5, finds 6 or more and leaves the range alone.
    uint64_t previous = job - 1;
    if (!claims_[r].job.compare_exchange_strong(previous, job, std::memory_order_acquire, std::memory_order_relaxed)) {
        return false;
    }
    const uint64_t n = hits_.n_points;
    // Neighbouring ranges share their bounds: 10 points in 3 ranges give 0 to 3, 3 to 6 and 6 to
    // 10.
    hits_.write(static_cast<uint32_t>(n * r / ranges_), static_cast<uint32_t>(n * (r + 1) / ranges_));
    if (remaining_.fetch_sub(1, std::memory_order_release) == 1) platform::bump_and_wake(done_word_);
    return true;
}

}  // namespace lmx
