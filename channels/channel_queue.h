// The channel bank's queue of real-time blocks: one writer (the dispatcher),
// two readers (the bank's threads), each with its own read count. An entry is
// written whole before the write count moves, and reused only after both
// read counts passed it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace lmx {

struct ChannelEntry {
    int8_t* samples = nullptr;  // room for block_capacity I/Q pairs
    uint64_t n = 0;             // pairs held
    uint64_t first_sample = 0;  // stream sample index of samples[0]
    int64_t ticks = 0;          // time stamp of the first sample
    uint64_t tag = 0;
    bool gap_before = false;    // input was lost before the first sample
    int64_t first_gap = -1;     // sample offsets of the first and last gap
    int64_t last_gap = -1;      // mark inside the block, -1 when none
};

class ChannelQueue {
public:
    static constexpr uint32_t kReaders = 2;
    static constexpr uint64_t kTargetSamples = 4194304;
    static constexpr uint64_t kMinEntries = 16;

    // max(16, ceil(4194304 / block_capacity)) entries. Throws std::bad_alloc.
    explicit ChannelQueue(uint64_t block_capacity);

    uint64_t entries() const { return entries_.size(); }
    uint64_t block_capacity() const { return capacity_; }

    // Writer side.
    bool full() const;
    ChannelEntry& entry_to_write() { return entries_[write_count_.load(std::memory_order_relaxed) % entries()]; }
    void commit_write() { write_count_.fetch_add(1, std::memory_order_release); }

    // Reader side: the next entry of reader r, or nullptr when it has read all.
    const ChannelEntry* entry_to_read(uint32_t reader) const;
    void commit_read(uint32_t reader) { reads_[reader].count.fetch_add(1, std::memory_order_release); }

private:
    struct alignas(64) Count {
        std::atomic<uint64_t> count{0};
    };

    uint64_t capacity_;
    std::vector<int8_t> storage_;
    std::vector<ChannelEntry> entries_;
    alignas(64) std::atomic<uint64_t> write_count_{0};
    Count reads_[kReaders];
};

}  // namespace lmx
