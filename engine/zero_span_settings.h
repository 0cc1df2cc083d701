// The zero-span settings as the dispatcher sees them: a copy of the accepted
// lmx_zero_span published under its own small lock with a generation number,
// so that the dispatcher locks only when the generation moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "lumetra_dsp.h"

namespace lmx {

class ZeroSpanSettings {
public:
    // Host side (under the engine lock): a new record for the dispatcher.
    void publish(const lmx_zero_span& record) {
        std::lock_guard<std::mutex> hold(lock_);
        record_ = record;
        generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // Copies the record; returns its generation.
    uint64_t read(lmx_zero_span& out) const {
        std::lock_guard<std::mutex> hold(lock_);
        out = record_;
        return generation_.load(std::memory_order_relaxed);
    }

    // Batches the dispatcher did not hand to the zero-span thread while zero
    // span was on, since the engine's creation.
    void count_skip() { skips_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t skips() const { return skips_.load(std::memory_order_relaxed); }

    // lmx_test_pause_zero_span: while set, the zero-span thread takes no block.
    void set_paused(bool paused) { paused_.store(paused, std::memory_order_release); }
    bool paused() const { return paused_.load(std::memory_order_acquire); }

private:
    mutable std::mutex lock_;
    lmx_zero_span record_{};
    std::atomic<uint64_t> generation_{0};
    std::atomic<uint64_t> skips_{0};
    std::atomic<bool> paused_{false};
};

}  // namespace lmx
