// The demodulator's queue: channel 0's bank thread writes, the demodulator
// thread reads. 512 entries of up to 1040 complex float samples; an entry is
// written whole before the write count moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace lmx {

struct DemodEntry {
    static constexpr uint32_t kMaxSamples = 1040;

    uint32_t n = 0;
    double channel_rate_hz = 0.0;
    uint64_t first_stream_sample = 0;
    int64_t ticks = 0;
    bool gap = false;
    double centre_hz = 0.0;  // channel 0's centre and tag, for the broadcast rings
    uint64_t tag = 0;
    float samples[2 * kMaxSamples];
};

class DemodQueue {
public:
    static constexpr uint64_t kEntries = 512;

    DemodQueue() : entries_(kEntries) {}  // throws std::bad_alloc

    bool full() const {
        return write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire) >= kEntries;
    }
    DemodEntry& entry_to_write() { return entries_[write_.load(std::memory_order_relaxed) % kEntries]; }
    void commit_write() { write_.fetch_add(1, std::memory_order_release); }

    // The next entry to read, or nullptr when all are read.
    const DemodEntry* entry_to_read() const {
        const uint64_t read = read_.load(std::memory_order_relaxed);
        return read == write_.load(std::memory_order_acquire) ? nullptr : &entries_[read % kEntries];
    }
    void commit_read() { read_.fetch_add(1, std::memory_order_release); }

private:
    std::vector<DemodEntry> entries_;
    alignas(64) std::atomic<uint64_t> write_{0};
    alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace lmx
