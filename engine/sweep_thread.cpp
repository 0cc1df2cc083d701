/*
 * Runs a sweep on a single thread that takes blocks from the ring, times them and publishes the
 * display. Each round of run() does one thing, then starts again with fresh positions: discard,
 * wait, publish or take a block. Blocks start on multiples of the block size. Freed bytes wake the
 * space word, and publications wake the drain word.
 */
#include "engine/sweep_thread.h"

#include <algorithm>

#include "platform/platform.h"

namespace lmx {

void BlockClock::observe(uint64_t write_pos, uint64_t ticks) {
    // After the first observation, a pair in which either value is unchanged is ignored, so the
    // two kept points differ in both.
    if (seen_ > 0 && (write_pos == pos_[1] || ticks == ticks_[1])) return;
    pos_[0] = pos_[1];
    ticks_[0] = ticks_[1];
    pos_[1] = write_pos;
    ticks_[1] = ticks;
    seen_ = std::min<uint32_t>(seen_ + 1, 2);
}

uint64_t BlockClock::time_of(uint64_t end_pos) {
    uint64_t t = ticks_[1];
    if (seen_ == 2 && end_pos < pos_[1] && pos_[1] > pos_[0] && end_pos > pos_[0]) {
        // Points (1000, 100) and (3000, 500) put a block end of 1500 at a share of 0.25, which is
        // tick 200.
        const double share = static_cast<double>(end_pos - pos_[0]) / static_cast<double>(pos_[1] - pos_[0]);
        t = ticks_[0] + static_cast<uint64_t>(share * static_cast<double>(ticks_[1] - ticks_[0]));
    } else if (seen_ == 2 && end_pos <= pos_[0]) {
        t = ticks_[0];
    }
    // A new observation can shift the estimate backwards; the maximum keeps the times from
    // decreasing.
    latest_given_ = std::max(latest_given_, t);
    return latest_given_;
}

SweepThread::SweepThread(StreamState& stream, SweptChain& chain)
    : stream_(stream),
      chain_(chain),
      display_(chain.display()),
      block_bytes_(chain.block_bytes()),
      sweep_bytes_(uint64_t{chain.plan().n_steps} * chain.block_bytes()) {}

void SweepThread::run() {
    IqRing& ring = stream_.ring;
    for (;;) {
        // Read before any condition, so a write or a stop that comes later keeps the sleeps below
        // from missing it.
        const uint32_t data_seen = stream_.words.data.load(std::memory_order_acquire);
        if (stream_.stop_asked()) break;
        if (paused(data_seen)) continue;

        const uint64_t write = ring.write_pos();
        const uint64_t read = ring.read_pos();
        const uint64_t held_until = stream_.held_until.load(std::memory_order_acquire);
        const uint64_t unconsumed = write - read;
        if (read < held_until && unconsumed > 0) {
            // A hold of UINT64_MAX discards everything written so far, and later input as it
            // arrives.
            discard(std::min(held_until, write));
            continue;
        }
        if (read % block_bytes_ != 0 && unconsumed > 0) {
            // Goes up to the next block boundary: with blocks of 1000, a read position of 2300
            // moves to 3000, or to `write` if that is lower.
            discard(std::min(write, read + (block_bytes_ - read % block_bytes_)));
            continue;
        }
        if (unconsumed < block_bytes_ || read < held_until) {
            wait_or_publish(data_seen);
            continue;
        }
        if (display_.publication_pending()) {
            const int64_t now = platform::perf_counter();
            if (deadline_passed(now)) {
                publish(now);
                continue;
            }
            // With less than a whole sweep waiting, the thread sleeps towards the deadline; with
            // more, it goes on taking blocks so the ring does not fill up.
            if (unconsumed < sweep_bytes_) {
                const int64_t left = display_.last_publish_ticks() + display_.publish_period_ticks() - now;
                sleep_on(stream_.words.data, data_seen, wait_ms_for_ticks(left, stream_.ticks_per_second));
                continue;
            }
        }
        take_block(read);
    }
}

bool SweepThread::paused(uint32_t data_seen) { return honour_pause(stream_.words, data_seen); }

void SweepThread::discard(uint64_t to) {
    IqRing& ring = stream_.ring;
    // Lost marks belong to the discarded bytes and must not flag the next block.
    ring.clear_overflow();
    ring.drop_gaps_below(to);
    ring.set_read_pos(to);
    platform::bump_and_wake(stream_.words.space);
}

void SweepThread::wait_or_publish(uint32_t data_seen) {
    if (!display_.has_unpublished()) {
        // Nothing is left to publish, so a waiting drain_input is woken to check again.
        platform::bump_and_wake(stream_.words.drain);
        sleep_on(stream_.words.data, data_seen);
        return;
    }
    const int64_t now = platform::perf_counter();
    if (deadline_passed(now)) {
        publish(now);
        return;
    }
    const int64_t left = display_.last_publish_ticks() + display_.publish_period_ticks() - now;
    sleep_on(stream_.words.data, data_seen, wait_ms_for_ticks(left, stream_.ticks_per_second));
}

void SweepThread::take_block(uint64_t read) {
    IqRing& ring = stream_.ring;
    const uint64_t end = read + block_bytes_;
    // Copied before read_pos moves, since a producer may overwrite the bytes after that.
    ring.copy_out(read, reinterpret_cast<int8_t*>(chain_.block_buffer()), block_bytes_);
    bool gap = ring.take_overflow();
    uint64_t position = 0;
    while (ring.pop_gap_below(end, position)) gap = true;
    const uint32_t flags = stream_.sticky_flags.load(std::memory_order_relaxed) | (gap ? LMX_FLAG_GAP : 0u);
    clock_.observe(ring.write_pos(), load_from(stream_.header.last_feed_ticks));
    display_.block(chain_.block_buffer(), flags, clock_.time_of(end));

    // Both counters rise before read_pos moves. drained() reads the position first, so a drain
    // that sees this block consumed also sees that it is unpublished.
    stream_.counters.dispatched.fetch_add(1, std::memory_order_release);
    stream_.counters.aggregated.fetch_add(1, std::memory_order_release);
    ring.set_read_pos(end);
    platform::bump_and_wake(stream_.words.space);
    const int64_t now = platform::perf_counter();
    if (deadline_passed(now)) publish(now);
}

bool SweepThread::deadline_passed(int64_t now) const {
    return display_.has_unpublished() && now - display_.last_publish_ticks() >= display_.publish_period_ticks();
}

void SweepThread::publish(int64_t now) {
    display_.publish(now);
    // One publication covers every block aggregated so far, so `published` catches up in one step.
    stream_.counters.published.store(stream_.counters.aggregated.load(std::memory_order_relaxed),
                                     std::memory_order_release);
    platform::bump_and_wake(stream_.words.drain);
}

}  // namespace lmx
