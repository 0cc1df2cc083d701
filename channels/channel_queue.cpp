/*
 * Sizes the ring and decides from ever-growing counts whether a slot is free or readable; a slot
 * is its count modulo the entries.
 */
#include "channels/channel_queue.h"

#include <algorithm>

namespace lmx {

ChannelQueue::ChannelQueue(uint64_t block_capacity) : capacity_(std::max<uint64_t>(block_capacity, 1)) {
    // Rounds up: a capacity of 65536 gives 64 entries, while 1000000 gives 5, raised to 16.
    const uint64_t count = std::max(kMinEntries, (kTargetSamples + capacity_ - 1) / capacity_);
    storage_.resize(count * 2 * capacity_);
    entries_.resize(count);
    for (uint64_t k = 0; k < count; ++k) entries_[k].samples = storage_.data() + k * 2 * capacity_;
}

bool ChannelQueue::full() const {
    uint64_t oldest = write_count_.load(std::memory_order_relaxed);
    // The slowest reader decides; acquire pairs with commit_read's release.
    for (const Count& read : reads_) oldest = std::min(oldest, read.count.load(std::memory_order_acquire));
    return write_count_.load(std::memory_order_relaxed) - oldest >= entries();
}

const ChannelEntry* ChannelQueue::entry_to_read(uint32_t reader) const {
    const uint64_t read = reads_[reader].count.load(std::memory_order_relaxed);
    if (read == write_count_.load(std::memory_order_acquire)) return nullptr;
    return &entries_[read % entries()];
}

}  // namespace lmx
