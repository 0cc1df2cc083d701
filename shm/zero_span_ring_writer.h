// Writes the zero-span ring: entries of up to 256 values (and their I/Q
// pairs) that readers find through the header's zs_entries and zs_points.
// Data first, the entry's count after a release fence, the header's counters
// last. One per engine; its counts only grow, across stops and starts.
#pragma once

#include <cstdint>

#include "shm/shm_publisher.h"

namespace lmx {

struct ZsEntryStart {
    uint64_t ticks = 0;         // time of the first value
    uint64_t first_sample = 0;  // stream sample index of the first value
    uint64_t tag = 0;
    double point_seconds = 0.0;
    double center_hz = 0.0;
    uint32_t flags = 0;  // bit 0: first entry after a restart of the chain
};

class ZsRingWriter {
public:
    explicit ZsRingWriter(ShmPublisher& publisher) : publisher_(publisher) {}

    // Begins the next entry with n values and n I/Q pairs (two floats each).
    // More than 256 values: false, nothing written.
    bool zs_begin_entry(const ZsEntryStart& start, const float* values, const float* iq_pairs, uint32_t n);
    // Appends to the open entry. No open entry, or more than it has room
    // for: false, nothing written.
    bool zs_append(const float* values, const float* iq_pairs, uint32_t n);
    // The next values begin a new entry.
    void close_entry() { open_ = false; }

    bool entry_open() const { return open_; }
    uint32_t open_entry_values() const { return open_values_; }
    uint64_t open_entry_tag() const { return open_tag_; }
    uint64_t entries() const { return entries_; }
    uint64_t values_written() const { return total_; }
    // The engine's current tag, as the mapping header holds it.
    uint64_t current_tag() const { return mapped_word(publisher_.header().tag).load(std::memory_order_acquire); }

private:
    void copy_values(uint32_t entry, uint32_t at, const float* values, const float* iq_pairs, uint32_t n);
    void publish_total();

    ShmPublisher& publisher_;
    uint64_t entries_ = 0;
    uint64_t total_ = 0;
    bool open_ = false;
    uint32_t open_values_ = 0;
    uint64_t open_tag_ = 0;
};

}  // namespace lmx
