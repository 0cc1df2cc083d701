// Consumer B's batch pool: raw input batches that the dispatcher copies out
// for the zero-span thread. A ring of N entries of `entry_samples` samples
// each, N = max(16, ceil(4 Mi samples / entry_samples)); one producer (the
// dispatcher), one consumer (consumer B). A full pool makes the dispatcher
// skip a batch; it never waits for consumer B.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "lumetra_dsp.h"

namespace lmx {

struct ZsBlock {
    static constexpr uint32_t kNoGap = 0xFFFFFFFFu;

    int8_t* samples = nullptr;    // 2 * n bytes, I first, owned by the pool
    uint32_t n = 0;               // complex samples
    uint32_t first_gap = kNoGap;  // sample offset of the first gap inside the block
    uint32_t last_gap = kNoGap;   // sample offset of the last one (the stream resumes there)
    bool restart = false;         // the zero-span chain restarts at this block
    lmx_zero_span record{};       // the settings in force for this block
    uint64_t time = 0;            // performance-counter time of the first sample
    uint64_t position = 0;        // stream sample index of the first sample
};

class ZsBatchPool {
public:
    // Throws std::bad_alloc.
    explicit ZsBatchPool(uint32_t entry_samples);
    ZsBatchPool(const ZsBatchPool&) = delete;
    ZsBatchPool& operator=(const ZsBatchPool&) = delete;

    static uint32_t entries_for(uint32_t entry_samples);
    uint32_t entries() const { return static_cast<uint32_t>(blocks_.size()); }
    uint32_t entry_samples() const { return entry_samples_; }

    // Dispatcher side.
    bool full() const {
        return produced_.load(std::memory_order_relaxed) - taken_.load(std::memory_order_acquire) >= blocks_.size();
    }
    ZsBlock& next_to_fill() { return blocks_[produced_.load(std::memory_order_relaxed) % blocks_.size()]; }
    void push() { produced_.fetch_add(1, std::memory_order_release); }

    // Consumer B side.
    bool empty() const { return taken_.load(std::memory_order_relaxed) == produced_.load(std::memory_order_acquire); }
    const ZsBlock& next_to_take() const { return blocks_[taken_.load(std::memory_order_relaxed) % blocks_.size()]; }
    void take() { taken_.fetch_add(1, std::memory_order_release); }

    // Entry k of the stream of entries (readers after the fact).
    const ZsBlock& entry(uint64_t k) const { return blocks_[k % blocks_.size()]; }

private:
    uint32_t entry_samples_;
    std::unique_ptr<int8_t[]> storage_;
    std::vector<ZsBlock> blocks_;
    alignas(64) std::atomic<uint64_t> produced_{0};
    alignas(64) std::atomic<uint64_t> taken_{0};
};

}  // namespace lmx
