// The frame counters that drain checks. Each has one writer: the dispatcher
// (dispatched, pushed_b), consumer A (aggregated, published), consumer B
// (taken_b).
#pragma once

#include <atomic>
#include <cstdint>

namespace lmx {

struct FrameCounters {
    alignas(64) std::atomic<uint64_t> dispatched{0};
    std::atomic<uint64_t> pushed_b{0};
    alignas(64) std::atomic<uint64_t> aggregated{0};
    std::atomic<uint64_t> published{0};
    alignas(64) std::atomic<uint64_t> taken_b{0};

    // With the threads stopped: nothing in flight any more.
    void make_equal() {
        const uint64_t d = dispatched.load(std::memory_order_relaxed);
        aggregated.store(d, std::memory_order_relaxed);
        published.store(d, std::memory_order_relaxed);
        taken_b.store(pushed_b.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }

    // Every frame dispatched has been aggregated and published, and every
    // zero-span batch pushed has been taken. Each counter is written after
    // the one before it in this order, so reading them in this order never
    // sees a state that was not true at some moment.
    bool all_published() const {
        const uint64_t d = dispatched.load(std::memory_order_acquire);
        const uint64_t a = aggregated.load(std::memory_order_acquire);
        const uint64_t p = published.load(std::memory_order_acquire);
        const uint64_t pushed = pushed_b.load(std::memory_order_acquire);
        const uint64_t taken = taken_b.load(std::memory_order_acquire);
        return d == a && a == p && pushed == taken;
    }

    // Frames handed to the workers that consumer A has not taken yet. The
    // dispatcher counts a batch after handing it over, so consumer A may be
    // ahead for a moment.
    uint64_t in_flight() const {
        const uint64_t a = aggregated.load(std::memory_order_acquire);
        const uint64_t d = dispatched.load(std::memory_order_acquire);
        return d > a ? d - a : 0;
    }
};

}  // namespace lmx
